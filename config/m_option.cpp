// The option types the stream drivers' records use.
#include "config/m_option.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "config/m_struct.h"
#include "base/ql_msg.h"

// Any code outside the five M_OPT_* values handled here, including a positive success value,
// yields "unknown error".
const char* m_option_error_text(int err) {
  switch (err) {
    case M_OPT_UNKNOWN: return "option not found";
    case M_OPT_MISSING_PARAM: return "missing parameter";
    case M_OPT_INVALID: return "invalid parameter";
    case M_OPT_OUT_OF_RANGE: return "parameter out of range";
    case M_OPT_PARSER_ERR: return "parser error";
    default: return "unknown error";
  }
}

namespace {

char* dup_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Returns a heap string built by vasprintf that the caller frees, or null if formatting or
// allocation fails; out is reset because vasprintf leaves it unspecified on failure.
char* dup_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* out = nullptr;
  if (vasprintf(&out, fmt, ap) < 0) out = nullptr;
  va_end(ap);
  return out;
}

// Limits apply only when their flag bit is set and are compared as doubles; with M_OPT_MIN and min
// 1, a value of 0 is below.
bool below_min(const m_option_t* opt, double v) { return (opt->flags & M_OPT_MIN) && v < opt->min; }
bool above_max(const m_option_t* opt, double v) { return (opt->flags & M_OPT_MAX) && v > opt->max; }

// ---- flag

int parse_flag(const m_option_t* opt, const char* name, const char* param, void* dst) {
  int value;
  // A bare flag with no parameter means on, so "-foo" stores 1.
  if (!param) {
    value = 1;
  } else {
    static const char* const kYes[] = {"yes", "on", "ja", "si", "igen", "y", "j", "i", "1", nullptr};
    static const char* const kNo[] = {"no", "off", "nein", "nicht", "nem", "n", "0", nullptr};
    // -1 marks no match yet and stops both loops at the first hit; matching ignores case, so "YES"
    // and "Off" are accepted, while anything unlisted is rejected as invalid.
    value = -1;
    for (const char* const* w = kYes; *w && value < 0; ++w)
      if (!strcasecmp(param, *w)) value = 1;
    for (const char* const* w = kNo; *w && value < 0; ++w)
      if (!strcasecmp(param, *w)) value = 0;
    if (value < 0) {
      ql_msg(MSGT_CFGPARSER, MSGL_ERR, "Invalid parameter for %s flag: %s\n", name, param);
      return M_OPT_INVALID;
    }
  }
  // A null dst only validates the parameter, which lets callers check a value without storing it.
  if (dst) *(int*)dst = value;
  return 1;
}

// Any nonzero int prints as "yes".
char* print_flag(const m_option_t* opt, const void* val) { return strdup(*(const int*)val ? "yes" : "no"); }

// ---- int and position

int parse_integer(const m_option_t* opt, const char* name, const char* param, long long lo, long long hi,
                  long long* out) {
  // Base 0 lets strtoll accept "0x10" as 16 and "010" as 8; the whole string must be consumed, so
  // "12 " or "12k" fails.
  if (!param) return M_OPT_MISSING_PARAM;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(param, &end, 0);
  // lo and hi are the bounds of the target type, checked before the option's own limits; an
  // overflow gets the same "must be an integer" message as bad syntax.
  if (end == param || *end || errno == ERANGE || v < lo || v > hi) {
    ql_msg(MSGT_CFGPARSER, MSGL_ERR, "The %s option must be an integer: %s\n", name, param);
    return M_OPT_INVALID;
  }
  if (below_min(opt, (double)v)) {
    // The limits are printed truncated to int, so a min of 0.5 prints as 0.
    ql_msg(MSGT_CFGPARSER, MSGL_ERR, "The %s option must be >= %d: %s\n", name, (int)opt->min, param);
    return M_OPT_OUT_OF_RANGE;
  }
  if (above_max(opt, (double)v)) {
    ql_msg(MSGT_CFGPARSER, MSGL_ERR, "The %s option must be <= %d: %s\n", name, (int)opt->max, param);
    return M_OPT_OUT_OF_RANGE;
  }
  *out = v;
  return 1;
}

// Stores only on a non-negative result, leaving dst untouched on any error.
int parse_int(const m_option_t* opt, const char* name, const char* param, void* dst) {
  long long v;
  int r = parse_integer(opt, name, param, INT_MIN, INT_MAX, &v);
  if (r >= 0 && dst) *(int*)dst = (int)v;
  return r;
}

char* print_int(const m_option_t* opt, const void* val) { return dup_printf("%d", *(const int*)val); }

// Same as parse_int but range-checked and stored as a 32-bit value.
int parse_position(const m_option_t* opt, const char* name, const char* param, void* dst) {
  long long v;
  int r = parse_integer(opt, name, param, INT32_MIN, INT32_MAX, &v);
  if (r >= 0 && dst) *(int32_t*)dst = (int32_t)v;
  return r;
}

// Printed in decimal, so a stored value of 16 prints "16" even if it was parsed from "0x10".
char* print_position(const m_option_t* opt, const void* val) { return dup_printf("%d", (int)*(const int32_t*)val); }

// ---- float and double

int parse_real(const m_option_t* opt, const char* name, const char* param, double* out) {
  // A ratio is divided out: "16:9" gives about 1.7778 and "4/3" about 1.3333.
  if (!param) return M_OPT_MISSING_PARAM;
  char* end = nullptr;
  double v = strtod(param, &end);
  // "a:b" and "a/b" give a ratio, as for aspect values.
  if (end != param && (*end == ':' || *end == '/')) {
    const char* rest = end + 1;
    double d = strtod(rest, &end);
    v = end != rest && d != 0 ? v / d : -1;
    // A missing or zero denominator, as in "1:" or "16:0", resets end to the start so the check
    // below reports the value as invalid.
    if (end == rest || d == 0) end = (char*)param;
  }
  // Trailing text such as "1.5x" is rejected; the limits are then checked on the final quotient.
  if (end == param || *end) {
    ql_msg(MSGT_CFGPARSER, MSGL_ERR, "The %s option must be a floating point number or a ratio (numerator[:/]denominator): %s\n",
           name, param);
    return M_OPT_INVALID;
  }
  if (below_min(opt, v)) {
    ql_msg(MSGT_CFGPARSER, MSGL_ERR, "The %s option must be >= %f: %s\n", name, opt->min, param);
    return M_OPT_OUT_OF_RANGE;
  }
  if (above_max(opt, v)) {
    ql_msg(MSGT_CFGPARSER, MSGL_ERR, "The %s option must be <= %f: %s\n", name, opt->max, param);
    return M_OPT_OUT_OF_RANGE;
  }
  *out = v;
  return 1;
}

int parse_double(const m_option_t* opt, const char* name, const char* param, void* dst) {
  double v;
  int r = parse_real(opt, name, param, &v);
  if (r >= 0 && dst) *(double*)dst = v;
  return r;
}

// %f prints six decimals, so 1.5 prints "1.500000".
char* print_double(const m_option_t* opt, const void* val) { return dup_printf("%f", *(const double*)val); }

int parse_float(const m_option_t* opt, const char* name, const char* param, void* dst) {
  double v;
  int r = parse_real(opt, name, param, &v);
  // The double result is narrowed to float only after the range checks pass.
  if (r >= 0 && dst) *(float*)dst = (float)v;
  return r;
}

char* print_float(const m_option_t* opt, const void* val) { return dup_printf("%f", (double)*(const float*)val); }

// save and set copy the plain value for the fixed-size types.
void copy_plain(const m_option_t* opt, void* dst, const void* src) {
  // Copies opt->type->size bytes and does nothing when either pointer is null.
  if (dst && src) memcpy(dst, src, opt->type->size);
}

// ---- string

int parse_str(const m_option_t* opt, const char* name, const char* param, void* dst) {
  // The limits count bytes of the parameter, not its numeric value; an empty string passes unless
  // a minimum is set.
  if (!param) return M_OPT_MISSING_PARAM;
  const size_t len = strlen(param);
  if ((opt->flags & M_OPT_MIN) && len < opt->min) {
    ql_msg(MSGT_CFGPARSER, MSGL_ERR, "Parameter must be >= %d chars: %s\n", (int)opt->min, param);
    return M_OPT_OUT_OF_RANGE;
  }
  if ((opt->flags & M_OPT_MAX) && len > opt->max) {
    ql_msg(MSGT_CFGPARSER, MSGL_ERR, "Parameter must be <= %d chars: %s\n", (int)opt->max, param);
    return M_OPT_OUT_OF_RANGE;
  }
  if (dst) {
    // The old string is freed only after the copy succeeds, so an allocation failure keeps the
    // previous value; *dst must be null or heap-owned.
    char* copy = strdup(param);
    if (!copy) return M_OPT_PARSER_ERR;
    free(*(char**)dst);
    *(char**)dst = copy;
  }
  return 1;
}

char* print_str(const m_option_t* opt, const void* val) {
  const char* s = *(char* const*)val;
  // A null or empty string prints as null, not as "".
  return s && *s ? strdup(s) : nullptr;
}

void copy_str(const m_option_t* opt, void* dst, const void* src) {
  if (!dst || !src) return;
  const char* s = *(char* const*)src;
  // A null source stores null; the old string is freed after the copy is made.
  char* copy = s ? strdup(s) : nullptr;
  free(*(char**)dst);
  *(char**)dst = copy;
}

// Nulling the field after freeing keeps a repeated free or a later copy_str from using the freed
// pointer.
void free_str(void* field) {
  if (!field) return;
  free(*(char**)field);
  *(char**)field = nullptr;
}

// ---- print: the option only shows its text

int parse_print(const m_option_t* opt, const char* name, const char* param, void* dst) {
  // Ignores the parameter and dst, shows priv at info level and always succeeds.
  if (opt->priv) ql_msg(MSGT_CFGPARSER, MSGL_INFO, "%s", (const char*)opt->priv);
  return 1;
}

// ---- custom URL

void url_unescape(std::string& out, const char* in) {
  // Appends to out; "%41" becomes 'A', while a malformed escape such as "%zz" or a trailing "%" is
  // copied literally.
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (const char* p = in; *p; ++p) {
    int h, l;
    // Short-circuiting stops before p[2] when p[1] is the terminator, since hex of a NUL is -1.
    if (*p == '%' && (h = hex(p[1])) >= 0 && (l = hex(p[2])) >= 0) {
      out.push_back((char)(h << 4 | l));
      p += 2;
    } else {
      out.push_back(*p);
    }
  }
}

// Sets one part of the URL; `what` names it in the failure message.
int set_url_part(const m_struct_t* desc, void* dst, const char* opt_name, const char* field, const std::string& value,
                 const char* what) {
  // With no destination the part is accepted without storing, matching the validate-only mode of
  // the other parsers.
  if (!dst) return 1;
  if (!m_struct_set(desc, dst, field, value.c_str())) {
    ql_msg(MSGT_CFGPARSER, MSGL_ERR, "Option %s: Error while setting %s.\n", opt_name, what);
    return M_OPT_INVALID;
  }
  return 1;
}

int parse_custom_url(const m_option_t* opt, const char* name, const char* url, void* dst) {
  // priv must point to the m_struct_t describing the target record's fields.
  const m_struct_t* desc = (const m_struct_t*)opt->priv;
  if (!desc) {
    ql_msg(MSGT_CFGPARSER, MSGL_ERR, "Option %s: Custom URL needs a pointer to a m_struct_t in the priv field.\n",
           name);
    return M_OPT_PARSER_ERR;
  }
  if (!url) return M_OPT_MISSING_PARAM;

  const char* sep = strstr(url, "://");
  if (!sep) {
    // Text with no "://" is taken whole as a filename when the record has that field.
    if (m_struct_get_field(desc, "filename")) return set_url_part(desc, dst, name, "filename", url, "filename");
    ql_msg(MSGT_CFGPARSER, MSGL_ERR, "Option %s: URL doesn't have a valid protocol!\n", name);
    return M_OPT_INVALID;
  }
  int r;
  if (m_struct_get_field(desc, "protocol") &&
      (r = set_url_part(desc, dst, name, "protocol", std::string(url, (size_t)(sep - url)), "protocol")) < 0)
    return r;

  const char* p = sep + 3;
  const char* slash = strchr(p, '/');
  // The authority ends at the first '/' after the scheme, or at the end of the string.
  const char* host_end = slash ? slash : p + strlen(p);

  // User information: before an '@' that comes before the path.
  const char* at = (const char*)memchr(p, '@', (size_t)(host_end - p));
  if (at) {
    const char* colon = (const char*)memchr(p, ':', (size_t)(at - p));
    // The user name runs to the first ':' or to the '@'; an empty password as in "bob:@h" is still
    // stored.
    std::string user(p, (size_t)((colon ? colon : at) - p));
    if (colon) {
      if (m_struct_get_field(desc, "password")) {
        if ((r = set_url_part(desc, dst, name, "password", std::string(colon + 1, (size_t)(at - colon - 1)),
                              "password")) < 0)
          return r;
      } else {
        ql_msg(MSGT_CFGPARSER, MSGL_WARN, "Option %s: This URL doesn't have a password part.\n", name);
      }
    }
    if (m_struct_get_field(desc, "username")) {
      if ((r = set_url_part(desc, dst, name, "username", user, "username")) < 0) return r;
    } else {
      ql_msg(MSGT_CFGPARSER, MSGL_WARN, "Option %s: This URL doesn't have a username part.\n", name);
    }
    p = at + 1;
  }

  // Host, bracketed for IPv6, then an optional port.
  const char* host_begin = p;
  const char* host_stop = nullptr;
  const char* after_host = p;
  // For "[::1]:8080" the host is "::1" and the port search starts after ']', so colons inside the
  // brackets are ignored; an unclosed '[' is kept as part of the host.
  if (*p == '[') {
    const char* close = (const char*)memchr(p, ']', (size_t)(host_end - p));
    if (close) {
      host_begin = p + 1;
      host_stop = close;
      after_host = close + 1;
    }
  }
  const char* port = (const char*)memchr(after_host, ':', (size_t)(host_end - after_host));
  // Without brackets the host ends at the port colon, or at the end of the authority.
  if (!host_stop) host_stop = port ? port : host_end;

  if (port) {
    if (m_struct_get_field(desc, "port")) {
      char buf[16];
      // atoi stops at the first non-digit, so "21x" stores "21" and a non-numeric port stores "0".
      snprintf(buf, sizeof buf, "%d", atoi(port + 1));
      if ((r = set_url_part(desc, dst, name, "port", buf, "port")) < 0) return r;
    } else {
      ql_msg(MSGT_CFGPARSER, MSGL_WARN, "Option %s: This URL doesn't have a port part.\n", name);
    }
  }

  if (host_stop > host_begin) {
    if (m_struct_get_field(desc, "hostname")) {
      if ((r = set_url_part(desc, dst, name, "hostname", std::string(host_begin, (size_t)(host_stop - host_begin)),
                            "hostname")) < 0)
        return r;
    } else {
      ql_msg(MSGT_CFGPARSER, MSGL_WARN, "Option %s: This URL doesn't have a hostname part.\n", name);
    }
  }

  // The path keeps its leading slash and is unescaped, so "/a%20b" is stored as "/a b"; a lone "/"
  // sets nothing.
  if (slash && slash[1]) {
    if (m_struct_get_field(desc, "filename")) {
      std::string path;
      url_unescape(path, slash);
      if ((r = set_url_part(desc, dst, name, "filename", path, "filename")) < 0) return r;
    } else {
      ql_msg(MSGT_CFGPARSER, MSGL_WARN, "Option %s: This URL doesn't have a hostname part.\n", name);
    }
  }
  return 1;
}

}  // namespace

// Fixed-size types use copy_plain for both copy slots and have no dynamic storage to free.
const m_option_type_t m_option_type_flag = {"Flag", "need yes or no in config files", sizeof(int), 0,
                                            parse_flag, print_flag, copy_plain, copy_plain, nullptr, nullptr};
const m_option_type_t m_option_type_int = {"Integer", "", sizeof(int), 0,
                                           parse_int, print_int, copy_plain, copy_plain, nullptr, nullptr};
const m_option_type_t m_option_type_float = {"Float", "floating point number or ratio (numerator[:/]denominator)",
                                             sizeof(float), 0, parse_float, print_float, copy_plain, copy_plain,
                                             nullptr, nullptr};
const m_option_type_t m_option_type_double = {"Double", "double precision floating point number or ratio",
                                              sizeof(double), 0, parse_double, print_double, copy_plain, copy_plain,
                                              nullptr, nullptr};
const m_option_type_t m_option_type_position = {"Position", "Integer (off_t)", sizeof(int32_t), 0,
                                                parse_position, print_position, copy_plain, copy_plain, nullptr,
                                                nullptr};
// The string type holds a heap pointer, so all three copy slots duplicate the text and free_str
// releases it.
const m_option_type_t m_option_type_string = {"String", "", sizeof(char*), M_OPT_TYPE_DYNAMIC,
                                              parse_str, print_str, copy_str, copy_str, copy_str, free_str};
// Size 0 with only a parse function: these options store nothing and exist to print their priv
// text; the indirect variant differs only in its type flag.
const m_option_type_t m_option_type_print = {"Print", "", 0, 0, parse_print, nullptr, nullptr, nullptr,
                                             nullptr, nullptr};
const m_option_type_t m_option_type_print_indirect = {"Print", "", 0, M_OPT_TYPE_INDIRECT, parse_print, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr};
// Also size 0: the parsed URL is written field by field through the m_struct_t in priv rather than
// as one value.
const m_option_type_t m_option_type_custom_url = {"Custom URL", "", 0, 0, parse_custom_url, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr};
