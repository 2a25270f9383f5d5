#include "bench/console_budget/callgrind_profile.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <unordered_map>

namespace {

// Names are compressed: "(7) name" defines 7, a later "(7)" means it again.
struct Names {
  // Keys are the "(id)" token with its parentheses; values are the names defined for them.
  std::unordered_map<std::string, std::string> by_id;
  // A field that does not start with "(" or has no ")" comes back unchanged. "(7) main" stores and
  // returns "main". A bare "(7)" returns the stored name, or an empty string if 7 was never
  // defined.
  std::string take(const std::string& field) {
    if (field.empty() || field[0] != '(') return field;
    const size_t close = field.find(')');
    if (close == std::string::npos) return field;
    const std::string id = field.substr(0, close + 1);
    if (close + 1 < field.size()) {
      std::string name = field.substr(close + 1);
      // Only one space after ")" is dropped.
      if (!name.empty() && name[0] == ' ') name.erase(0, 1);
      by_id[id] = name;
      return name;
    }
    auto it = by_id.find(id);
    return it == by_id.end() ? std::string() : it->second;
  }
};

// A call as read. The callee is still named rather than indexed. caller is the current fn index,
// -1 before any fn line.
struct RawCall {
  int caller;
  std::string object, file, name;
  uint64_t count, inclusive;
};

// A newline joins the parts, so different splits of the same characters give different keys unless
// a part itself holds a newline.
std::string key(const std::string& object, const std::string& file, const std::string& name) {
  return object + '\n' + file + '\n' + name;
}

// The instructions (first event) of a cost line after its position columns.
uint64_t cost_of(const std::string& line, int positions) {
  // Skips `positions` space-separated columns. With positions 1, "12 340 5" gives 340. A line with
  // nothing left gives 0.
  const char* p = line.c_str();
  for (int i = 0; i < positions; ++i) {
    while (*p && *p != ' ') ++p;
    while (*p == ' ') ++p;
  }
  return *p ? strtoull(p, nullptr, 10) : 0;
}

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Starts-with tests (rfind at 0): "libavcodec.so" matches, and so does a file path anywhere under
// platform/host/.
bool is_stand_in(const CallgrindFunction& f) {
  if (f.file.find("platform/host/") != std::string::npos) return true;
  const std::string lib = base_name(f.object);
  for (const char* only : {"libavcodec.", "libswscale.", "libavutil.", "libfreetype."})
    if (lib.rfind(only, 0) == 0) return true;
  // iniparser is linked statically, without line information.
  return f.name.rfind("iniparser_", 0) == 0 || f.name.rfind("dictionary_", 0) == 0;
}

}  // namespace

// After a successful open the profile is reset, so a false return from then on leaves it partly
// filled.
bool callgrind_read(const std::string& path, CallgrindProfile* profile, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  *profile = CallgrindProfile{};
  // Objects, files and functions each have their own compression table, since their ids are
  // numbered separately.
  Names objects, files, functions;
  std::unordered_map<std::string, int> index;
  std::vector<RawCall> calls;
  // Only the line column is assumed until a "positions:" header says otherwise.
  int positions = 1;
  bool have_total = false;
  std::string ob, fl, fi;
  int fn = -1;
  std::string call_ob, call_file, call_name;
  bool call_ob_set = false, call_file_set = false;
  uint64_t call_count = 0;
  // After "calls=", the next cost line is that call's inclusive cost rather than self cost of the
  // current function.
  bool call_pending = false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const char c = line[0];
    // Cost lines start with a digit or with a relative-position sign.
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '*') {
      const uint64_t cost = cost_of(line, positions);
      if (call_pending) {
        // Without cob or cfi, the callee is taken to share the current object and the current file
        // fi.
        calls.push_back({fn, call_ob_set ? call_ob : ob, call_file_set ? call_file : fi, call_name, call_count, cost});
        // Reset here so that one call's cob or cfi does not carry over to the next call.
        call_pending = call_ob_set = call_file_set = false;
      } else if (fn >= 0) {
        // Cost lines before any fn line are dropped.
        profile->functions[size_t(fn)].self += cost;
      }
      continue;
    }
    const size_t eq = line.find('=');
    const std::string field = eq == std::string::npos ? "" : line.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
    if (field == "ob") {
      ob = objects.take(value);
    } else if (field == "fl") {
      // fl sets both the function's file and the current file. fi and fe change only fi, so a
      // function keeps its fl identity across inlined parts.
      fl = fi = files.take(value);
    } else if (field == "fi" || field == "fe") {
      fi = files.take(value);
    } else if (field == "fn") {
      const std::string name = functions.take(value);
      // Repeated blocks of the same function find its existing entry, so their costs add up.
      const std::string k = key(ob, fl, name);
      auto it = index.find(k);
      if (it == index.end()) {
        it = index.emplace(k, int(profile->functions.size())).first;
        CallgrindFunction f;
        f.name = name, f.file = fl, f.object = ob;
        profile->functions.push_back(f);
      }
      fn = it->second;
      // Each new fn goes back to its own file as the current file.
      fi = fl;
    } else if (field == "cob") {
      call_ob = objects.take(value), call_ob_set = true;
    } else if (field == "cfi" || field == "cfl") {
      call_file = files.take(value), call_file_set = true;
    } else if (field == "cfn") {
      call_name = functions.take(value);
    } else if (field == "calls") {
      call_count = strtoull(value.c_str(), nullptr, 10);
      call_pending = true;
    } else if (line.rfind("positions:", 0) == 0) {
      // Counts the words after "positions:". For example, "positions: instr line" gives 2.
      std::istringstream words(line.substr(10));
      std::string w;
      positions = 0;
      while (words >> w) ++positions;
    } else if (line.rfind("events:", 0) == 0) {
      // Only checks that Ir is listed. cost_of always reads the first event column.
      if (line.find("Ir") == std::string::npos) {
        *error = path + " does not count instructions (Ir)";
        return false;
      }
    } else if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0) {
      // Both "totals:" and "summary:" set the total, and whichever comes later wins.
      profile->total = strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
      have_total = true;
    } else if (line.rfind("desc: Trigger:", 0) == 0) {
      // 15 skips "desc: Trigger:" and the space after it.
      profile->trigger = line.substr(15);
    }
  }
  if (!have_total) {
    *error = path + " holds no total: the run did not end its profile";
    return false;
  }
  // A call names its callee by object, file and name; where the file it
  // gives is not the one the callee was listed under (callgrind names the
  // file of the call's last line), the object and name decide.
  std::multimap<std::string, int> by_name;
  // A fallback lookup by object and name only, used when the file a call names differs from the
  // one the callee was listed under.
  for (size_t i = 0; i < profile->functions.size(); ++i) {
    const CallgrindFunction& f = profile->functions[i];
    by_name.emplace(f.object + '\n' + f.name, int(i));
  }
  for (const RawCall& r : calls) {
    int callee = -1;
    auto it = index.find(key(r.object, r.file, r.name));
    if (it != index.end()) {
      callee = it->second;
    } else {
      // Takes the first function listed with that object and name; the multimap keeps equal keys
      // in insertion order.
      auto range = by_name.equal_range(r.object + '\n' + r.name);
      if (range.first != range.second) callee = range.first->second;
    }
    // An unknown callee gets an entry with no calls, so its index is valid for later calls.
    if (callee < 0) {
      CallgrindFunction f;
      f.name = r.name, f.file = r.file, f.object = r.object;
      callee = int(profile->functions.size());
      index.emplace(key(r.object, r.file, r.name), callee);
      by_name.emplace(r.object + '\n' + r.name, callee);
      profile->functions.push_back(f);
    }
    // Calls made before any fn line have caller -1 and are dropped, though their callee is still
    // added.
    if (r.caller >= 0) profile->functions[size_t(r.caller)].calls.push_back({callee, r.count, r.inclusive});
  }
  return true;
}

void callgrind_attribute(CallgrindProfile* profile) {
  std::vector<CallgrindFunction>& fns = profile->functions;
  const size_t n = fns.size();
  struct Incoming {
    int caller;
    double weight;
  };
  std::vector<std::vector<Incoming>> incoming(n);
  for (size_t i = 0; i < n; ++i) {
    fns[i].stand_in = is_stand_in(fns[i]);
    fns[i].stand_in_share = fns[i].stand_in ? 1.0 : 0.0;
    fns[i].call_count = 0;
  }
  for (size_t i = 0; i < n; ++i)
    for (const CallgrindCall& c : fns[i].calls) {
      // Counts every call, self-calls included, from all callers.
      fns[size_t(c.callee)].call_count += c.count;
      // Self-calls and calls of zero cost carry no weight in the share.
      if (size_t(c.callee) != i && c.inclusive > 0)
        incoming[size_t(c.callee)].push_back({int(i), double(c.inclusive)});
    }
  // The share passes down the calls; recursion through several functions
  // settles after a few rounds.
  for (int round = 0; round < 200; ++round) {
    double moved = 0;
    for (size_t i = 0; i < n; ++i) {
      if (fns[i].stand_in || incoming[i].empty()) continue;
      double sum = 0, theirs = 0;
      for (const Incoming& in : incoming[i]) {
        sum += in.weight;
        theirs += in.weight * fns[size_t(in.caller)].stand_in_share;
      }
      const double share = sum > 0 ? theirs / sum : 0;
      // Shares updated in this round are used at once by later functions in the same round. The
      // loop stops when no share moves by 1e-9, or after 200 rounds.
      moved = std::max(moved, std::abs(share - fns[i].stand_in_share));
      fns[i].stand_in_share = share;
    }
    if (moved < 1e-9) break;
  }
}

CallgrindSplit callgrind_split(const CallgrindProfile& profile) {
  double stand_ins = 0;
  // Each function's self cost is weighted by its share, and the sum is rounded once.
  for (const CallgrindFunction& f : profile.functions) stand_ins += double(f.self) * f.stand_in_share;
  CallgrindSplit s;
  s.stand_ins = uint64_t(stand_ins + 0.5);
  // The player gets the rest of the total, floored at 0, so rounding and any gap between total and
  // summed self costs fall on the player's side.
  s.player = profile.total > s.stand_ins ? profile.total - s.stand_ins : 0;
  return s;
}

namespace {

// Each part is rounded separately, so a function's two parts may differ from its self cost by one.
uint64_t player_part(const CallgrindFunction& f) { return uint64_t(double(f.self) * (1 - f.stand_in_share) + 0.5); }
uint64_t stand_in_part(const CallgrindFunction& f) { return uint64_t(double(f.self) * f.stand_in_share + 0.5); }

// Items with zero instructions are dropped, and the rest are sorted largest first. std::sort is
// not stable, so the order of ties is unspecified.
std::vector<CallgrindItem> sorted(std::map<std::string, CallgrindItem>& items) {
  std::vector<CallgrindItem> out;
  for (auto& [k, v] : items)
    if (v.instructions > 0) out.push_back(v);
  std::sort(out.begin(), out.end(),
            [](const CallgrindItem& a, const CallgrindItem& b) { return a.instructions > b.instructions; });
  return out;
}

}  // namespace

namespace {

std::vector<CallgrindItem> by_function(const CallgrindProfile& profile, uint64_t (*part)(const CallgrindFunction&)) {
  std::map<std::string, CallgrindItem> items;
  for (const CallgrindFunction& f : profile.functions) {
    // Entries are grouped by name and library base name, so the same name in different files of
    // one object is merged.
    const std::string what = f.name + " [" + base_name(f.object) + "]";
    CallgrindItem& item = items.try_emplace(what, CallgrindItem{what, 0, 0}).first->second;
    item.instructions += part(f);
    item.calls += f.call_count;
  }
  return sorted(items);
}

}  // namespace

std::vector<CallgrindItem> callgrind_player_functions(const CallgrindProfile& profile) {
  return by_function(profile, player_part);
}

std::vector<CallgrindItem> callgrind_stand_in_functions(const CallgrindProfile& profile) {
  return by_function(profile, stand_in_part);
}

std::vector<CallgrindItem> callgrind_player_libraries(const CallgrindProfile& profile) {
  std::map<std::string, CallgrindItem> items;
  for (const CallgrindFunction& f : profile.functions) {
    // Calls are left at 0 in this listing.
    const std::string what = base_name(f.object);
    CallgrindItem& item = items.try_emplace(what, CallgrindItem{what, 0, 0}).first->second;
    item.instructions += player_part(f);
  }
  return sorted(items);
}

uint64_t callgrind_calls_of(const CallgrindProfile& profile, const std::string& prefix) {
  uint64_t calls = 0;
  for (const CallgrindFunction& f : profile.functions)
    if (f.name.rfind(prefix, 0) == 0) calls += f.call_count;
  return calls;
}
