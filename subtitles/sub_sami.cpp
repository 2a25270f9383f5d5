// Bilingual SAMI files: one language class is kept, the others' paragraphs
// are left out before the file is read, so that each entry of the class
// shown runs from its own SYNC to the next SYNC of the same class, as in a
// file of that language alone.
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "subtitles/subreader.h"

char* sub_language;

namespace {

struct SamiClass {
  std::string name, lang, title;  // the selector, its lang: and Name: values
};

bool same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

bool starts_with(const std::string& s, const char* prefix) { return strncasecmp(s.c_str(), prefix, strlen(prefix)) == 0; }

// The position of `what` in s from `from` on, in any case.
size_t find_nocase(const std::string& s, const char* what, size_t from = 0) {
  const size_t n = strlen(what);
  for (size_t i = from; i + n <= s.size(); ++i)
    if (strncasecmp(s.c_str() + i, what, n) == 0) return i;
  return std::string::npos;
}

bool is_name_char(char c) { return isalnum((unsigned char)c) || c == '_' || c == '-'; }

// A tag `name` opens at i ("<P>", "<p class=x>", not "<PRE>").
bool tag_at(const std::string& s, size_t i, const char* name) {
  const size_t n = strlen(name);
  return s[i] == '<' && i + 1 + n <= s.size() && strncasecmp(s.c_str() + i + 1, name, n) == 0 &&
         (i + 1 + n == s.size() || !isalnum((unsigned char)s[i + 1 + n]));
}

// Every position where a tag `name` opens, from `from` up to `to`.
std::vector<size_t> tags(const std::string& s, const char* name, size_t from, size_t to) {
  std::vector<size_t> at;
  for (size_t i = s.find('<', from); i < to && i != std::string::npos; i = s.find('<', i + 1))
    if (tag_at(s, i, name)) at.push_back(i);
  return at;
}

// The class of the P tag at `tag`, "" when it names none.
std::string class_of(const std::string& s, size_t tag) {
  size_t close = s.find('>', tag);
  if (close == std::string::npos) close = s.size();
  for (size_t i = tag + 2; i + 5 <= close; ++i) {
    if (strncasecmp(s.c_str() + i, "class", 5) != 0 || is_name_char(s[i - 1])) continue;
    size_t v = i + 5;
    while (v < close && isspace((unsigned char)s[v])) ++v;
    if (v >= close || s[v] != '=') continue;
    ++v;
    while (v < close && isspace((unsigned char)s[v])) ++v;
    const char quote = v < close && (s[v] == '"' || s[v] == '\'') ? s[v] : 0;
    if (quote) ++v;
    size_t e = v;
    while (e < close && (quote ? s[e] != quote : !isspace((unsigned char)s[e]))) ++e;
    return s.substr(v, e - v);
  }
  return "";
}

// The value of `key:` inside a style rule's braces.
std::string style_value(const std::string& rule, const char* key) {
  for (size_t i = find_nocase(rule, key); i != std::string::npos; i = find_nocase(rule, key, i + 1)) {
    if (i > 0 && is_name_char(rule[i - 1])) continue;
    size_t v = i + strlen(key);
    while (v < rule.size() && isspace((unsigned char)rule[v])) ++v;
    if (v >= rule.size() || rule[v] != ':') continue;
    ++v;
    while (v < rule.size() && isspace((unsigned char)rule[v])) ++v;
    size_t e = v;
    while (e < rule.size() && rule[e] != ';' && rule[e] != '}') ++e;
    while (e > v && isspace((unsigned char)rule[e - 1])) --e;
    return rule.substr(v, e - v);
  }
  return "";
}

// The classes the STYLE block defines (".KRCC { Name: Korean; lang: ko-KR; }"), in order.
std::vector<SamiClass> styled_classes(const std::string& s) {
  std::vector<SamiClass> out;
  const size_t from = find_nocase(s, "<style");
  if (from == std::string::npos) return out;
  size_t to = find_nocase(s, "</style", from);
  if (to == std::string::npos) to = s.size();
  for (size_t i = from; i < to; ++i) {
    // A selector: a dot after no name character ("8.5pt" is none) and a letter.
    if (s[i] != '.' || is_name_char(s[i - 1]) || !isalpha((unsigned char)s[i + 1])) continue;
    size_t e = i + 1;
    while (e < to && is_name_char(s[e])) ++e;
    size_t b = e;
    while (b < to && isspace((unsigned char)s[b])) ++b;
    if (b >= to || s[b] != '{') continue;
    size_t close = s.find('}', b);
    if (close == std::string::npos || close > to) close = to;
    const std::string rule = s.substr(b, close - b);
    out.push_back({s.substr(i + 1, e - i - 1), style_value(rule, "lang"), style_value(rule, "name")});
    i = close;
  }
  return out;
}

bool is_korean(const SamiClass& c) {
  return starts_with(c.lang, "ko") || starts_with(c.name, "kr") || starts_with(c.name, "ko");
}

bool names(const SamiClass& c, const std::string& wanted) {
  if (same(c.name, wanted) || (!c.title.empty() && same(c.title, wanted)) || (!c.lang.empty() && same(c.lang, wanted)))
    return true;
  // "en" for lang "en-US".
  return c.lang.size() > wanted.size() && c.lang[wanted.size()] == '-' && starts_with(c.lang, wanted.c_str());
}

}  // namespace

bool sami_keep_one_class(std::string& text, const char* wanted, std::string* chosen, std::string* classes) {
  size_t body_end = find_nocase(text, "</body");
  if (body_end == std::string::npos) body_end = text.size();
  const std::vector<size_t> syncs = tags(text, "sync", 0, body_end);
  if (syncs.empty()) return false;

  // The classes the paragraphs use, in the order the file names them: its
  // style rules first, then as the paragraphs bring them.
  const std::vector<SamiClass> styled = styled_classes(text);
  std::vector<std::string> used;
  for (size_t p : tags(text, "p", syncs[0], body_end)) {
    const std::string c = class_of(text, p);
    bool known = c.empty();
    for (const std::string& u : used) known = known || same(u, c);
    if (!known) used.push_back(c);
  }
  if (used.size() < 2) return false;
  std::vector<SamiClass> order;
  for (const SamiClass& c : styled)
    for (const std::string& u : used)
      if (same(c.name, u)) {
        bool twice = false;
        for (const SamiClass& o : order) twice = twice || same(o.name, u);
        if (!twice) order.push_back({u, c.lang, c.title});
      }
  for (const std::string& u : used) {
    bool in = false;
    for (const SamiClass& o : order) in = in || same(o.name, u);
    if (!in) order.push_back({u, "", ""});
  }

  const SamiClass* pick = nullptr;
  if (wanted && *wanted)
    for (const SamiClass& c : order)
      if (!pick && names(c, wanted)) pick = &c;
  for (const SamiClass& c : order)
    if (!pick && is_korean(c)) pick = &c;
  if (!pick) pick = &order[0];
  if (chosen) *chosen = pick->name;
  if (classes) {
    classes->clear();
    for (const SamiClass& c : order) *classes += (classes->empty() ? "" : " ") + c.name;
  }

  std::string out = text.substr(0, syncs[0]);
  for (size_t k = 0; k < syncs.size(); ++k) {
    const size_t end = k + 1 < syncs.size() ? syncs[k + 1] : body_end;
    const std::vector<size_t> paragraphs = tags(text, "p", syncs[k], end);
    if (paragraphs.empty()) {
      out.append(text, syncs[k], end - syncs[k]);
      continue;
    }
    std::string kept;
    for (size_t j = 0; j < paragraphs.size(); ++j) {
      const std::string c = class_of(text, paragraphs[j]);
      const size_t to = j + 1 < paragraphs.size() ? paragraphs[j + 1] : end;
      if (c.empty() || same(c, pick->name)) kept.append(text, paragraphs[j], to - paragraphs[j]);
    }
    // A SYNC of the other languages alone is left out: it neither starts
    // nor ends an entry of this one.
    if (kept.empty()) continue;
    out.append(text, syncs[k], paragraphs[0] - syncs[k]);
    out += kept;
  }
  out.append(text, body_end, std::string::npos);
  text = std::move(out);
  return true;
}
