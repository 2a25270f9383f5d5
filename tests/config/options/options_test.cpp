// Option records: the field types, records made from defaults and set by
// name, and the custom-URL type that splits a stream name.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "config/m_option.h"
#include "config/m_struct.h"
#include "base/ql_msg.h"

namespace {

template <typename F>
std::string messages(F&& f) {
  ql_msg_set_level(MSGL_DBG3);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  f();
  std::string out = testing::internal::GetCapturedStdout();
  return out + testing::internal::GetCapturedStderr();
}

struct UrlRecord {
  char* protocol;
  char* username;
  char* password;
  char* hostname;
  char* filename;
  int port;
};

const UrlRecord kUrlDefaults = {nullptr, nullptr, nullptr, nullptr, nullptr, 0};

const m_option_t kUrlFields[] = {
    {"protocol", offsetof(UrlRecord, protocol), &m_option_type_string, 0, 0, 0, nullptr},
    {"username", offsetof(UrlRecord, username), &m_option_type_string, 0, 0, 0, nullptr},
    {"password", offsetof(UrlRecord, password), &m_option_type_string, 0, 0, 0, nullptr},
    {"hostname", offsetof(UrlRecord, hostname), &m_option_type_string, 0, 0, 0, nullptr},
    {"filename", offsetof(UrlRecord, filename), &m_option_type_string, 0, 0, 0, nullptr},
    {"port", offsetof(UrlRecord, port), &m_option_type_int, 0, 0, 0, nullptr},
    {nullptr, 0, nullptr, 0, 0, 0, nullptr},
};

const m_struct_t kUrlStruct = {"url", sizeof(UrlRecord), &kUrlDefaults, kUrlFields};

const char* str(const char* s) { return s ? s : "(null)"; }

TEST(CustomUrl, SplitsNamesIntoTheirParts) {
  const struct {
    const char* url;
    const char* protocol;
    const char* username;
    const char* password;
    const char* hostname;
    int port;
    const char* filename;
  } cases[] = {
      {"/mnt/sd/movie.avi", nullptr, nullptr, nullptr, nullptr, 0, "/mnt/sd/movie.avi"},
      {"relative name.avi", nullptr, nullptr, nullptr, nullptr, 0, "relative name.avi"},
      {"http://user:secret@example.org:8080/dir/a%20b.avi", "http", "user", "secret", "example.org", 8080,
       "/dir/a b.avi"},
      {"ftp://anon@host/file", "ftp", "anon", nullptr, "host", 0, "/file"},
      {"http://host", "http", nullptr, nullptr, "host", 0, nullptr},
      {"http://host/", "http", nullptr, nullptr, "host", 0, nullptr},
      {"http://host:99", "http", nullptr, nullptr, "host", 99, nullptr},
      {"file:///mnt/sd/x.avi", "file", nullptr, nullptr, nullptr, 0, "/mnt/sd/x.avi"},
      {"http://[2001:db8::1]:554/live", "http", nullptr, nullptr, "2001:db8::1", 554, "/live"},
      {"http://[::1]/x", "http", nullptr, nullptr, "::1", 0, "/x"},
      // An '@' in the path is not user information.
      {"http://host/a@b", "http", nullptr, nullptr, "host", 0, "/a@b"},
      {"http://u:@host/p", "http", "u", "", "host", 0, "/p"},
      {"rtsp://h/%41%4a%zz%4", "rtsp", nullptr, nullptr, "h", 0, "/AJ%zz%4"},
  };
  const m_option_t opt = {"stream url", 0, &m_option_type_custom_url, 0, 0, 0, &kUrlStruct};
  for (const auto& c : cases) {
    UrlRecord* r = (UrlRecord*)m_struct_alloc(&kUrlStruct);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(m_option_parse(&opt, "stream url", c.url, r), 1) << c.url;
    EXPECT_STREQ(str(r->protocol), str(c.protocol)) << c.url;
    EXPECT_STREQ(str(r->username), str(c.username)) << c.url;
    EXPECT_STREQ(str(r->password), str(c.password)) << c.url;
    EXPECT_STREQ(str(r->hostname), str(c.hostname)) << c.url;
    EXPECT_EQ(r->port, c.port) << c.url;
    EXPECT_STREQ(str(r->filename), str(c.filename)) << c.url;
    m_struct_free(&kUrlStruct, r);
  }
}

// A record with only a file name: the other parts are dropped with a
// warning, a name without a protocol still fills it.
struct FileRecord {
  char* filename;
};
const FileRecord kFileDefaults = {nullptr};
const m_option_t kFileFields[] = {
    {"filename", offsetof(FileRecord, filename), &m_option_type_string, 0, 0, 0, nullptr},
    {nullptr, 0, nullptr, 0, 0, 0, nullptr},
};
const m_struct_t kFileStruct = {"file", sizeof(FileRecord), &kFileDefaults, kFileFields};

TEST(CustomUrl, PartsWithoutAFieldAreDroppedWithAWarning) {
  const m_option_t opt = {"stream url", 0, &m_option_type_custom_url, 0, 0, 0, &kFileStruct};
  FileRecord* r = (FileRecord*)m_struct_alloc(&kFileStruct);
  std::string out = messages([&] { EXPECT_EQ(m_option_parse(&opt, "u", "http://a:b@host:80/f", r), 1); });
  EXPECT_STREQ(r->filename, "/f");
  for (const char* part : {"password", "username", "port", "hostname"})
    EXPECT_NE(out.find(std::string("Option u: This URL doesn't have a ") + part + " part."), std::string::npos)
        << part << ": " << out;
  m_struct_free(&kFileStruct, r);
}

TEST(CustomUrl, Failures) {
  // No protocol and no file name field to take the text.
  const m_struct_t no_name = {"nn", sizeof(UrlRecord), &kUrlDefaults, kUrlFields + 5};
  const m_option_t opt = {"o", 0, &m_option_type_custom_url, 0, 0, 0, &no_name};
  std::string out = messages([&] { EXPECT_EQ(m_option_parse(&opt, "o", "plain", nullptr), M_OPT_INVALID); });
  EXPECT_NE(out.find("Option o: URL doesn't have a valid protocol!"), std::string::npos) << out;

  const m_option_t no_priv = {"o", 0, &m_option_type_custom_url, 0, 0, 0, nullptr};
  out = messages([&] { EXPECT_EQ(m_option_parse(&no_priv, "o", "http://h/", nullptr), M_OPT_PARSER_ERR); });
  EXPECT_NE(out.find("Custom URL needs a pointer to a m_struct_t"), std::string::npos) << out;

  // A field that refuses its part names it.
  const m_option_t short_host[] = {
      {"hostname", offsetof(UrlRecord, hostname), &m_option_type_string, M_OPT_MAX, 0, 3, nullptr},
      {nullptr, 0, nullptr, 0, 0, 0, nullptr},
  };
  const m_struct_t st = {"sh", sizeof(UrlRecord), &kUrlDefaults, short_host};
  const m_option_t opt2 = {"o", 0, &m_option_type_custom_url, 0, 0, 0, &st};
  UrlRecord* r = (UrlRecord*)m_struct_alloc(&st);
  out = messages([&] { EXPECT_LT(m_option_parse(&opt2, "o", "http://longhost/", r), 0); });
  EXPECT_NE(out.find("Option o: Error while setting hostname."), std::string::npos) << out;
  EXPECT_EQ(r->hostname, nullptr);
  m_struct_free(&st, r);
}

TEST(CustomUrl, ChecksWithoutARecord) {
  const m_option_t opt = {"o", 0, &m_option_type_custom_url, 0, 0, 0, &kUrlStruct};
  EXPECT_EQ(m_option_parse(&opt, "o", "http://u:p@h:1/x", nullptr), 1);
}

TEST(StringOption, LengthLimits) {
  const struct {
    unsigned flags;
    double min, max;
    const char* value;
    int result;
  } cases[] = {
      {M_OPT_MAX, 0, 3, "abc", 1},     {M_OPT_MAX, 0, 3, "abcd", M_OPT_OUT_OF_RANGE},
      {M_OPT_MIN, 2, 0, "a", M_OPT_OUT_OF_RANGE}, {M_OPT_MIN, 2, 0, "ab", 1},
      {0, 0, 0, "", 1},                {0, 0, 0, nullptr, M_OPT_MISSING_PARAM},
  };
  for (const auto& c : cases) {
    const m_option_t opt = {"s", 0, &m_option_type_string, c.flags, c.min, c.max, nullptr};
    char* field = strdup("old");
    messages([&] { EXPECT_EQ(m_option_parse(&opt, "s", c.value, &field), c.result) << str(c.value); });
    EXPECT_STREQ(field, c.result == 1 ? c.value : "old") << str(c.value);
    m_option_free(&opt, &field);
    EXPECT_EQ(field, nullptr);
  }
  const m_option_t opt = {"s", 0, &m_option_type_string, M_OPT_MAX, 0, 3, nullptr};
  std::string out = messages([&] { m_option_parse(&opt, "s", "abcd", nullptr); });
  EXPECT_NE(out.find("Parameter must be <= 3 chars: abcd"), std::string::npos) << out;
}

TEST(StringOption, CopyAndPrint) {
  const m_option_t opt = {"s", 0, &m_option_type_string, 0, 0, 0, nullptr};
  char* src = strdup("value");
  char* dst = nullptr;
  m_option_copy(&opt, &dst, &src);
  ASSERT_NE(dst, nullptr);
  EXPECT_NE(dst, src);
  EXPECT_STREQ(dst, "value");
  char* printed = m_option_type_string.print(&opt, &dst);
  EXPECT_STREQ(printed, "value");
  free(printed);
  char* empty = strdup("");
  EXPECT_EQ(m_option_type_string.print(&opt, &empty), nullptr);
  char* none = nullptr;
  m_option_copy(&opt, &dst, &none);
  EXPECT_EQ(dst, nullptr);
  free(src);
  free(empty);
}

TEST(NumberOptions, ParseAndRange) {
  const struct {
    const m_option_type_t* type;
    unsigned flags;
    double min, max;
    const char* text;
    int result;
    double value;
  } cases[] = {
      {&m_option_type_int, 0, 0, 0, "42", 1, 42},
      {&m_option_type_int, 0, 0, 0, "0x10", 1, 16},
      {&m_option_type_int, 0, 0, 0, "-7", 1, -7},
      {&m_option_type_int, 0, 0, 0, "4x", M_OPT_INVALID, 0},
      {&m_option_type_int, 0, 0, 0, "", M_OPT_INVALID, 0},
      {&m_option_type_int, 0, 0, 0, "99999999999", M_OPT_INVALID, 0},
      {&m_option_type_int, M_OPT_RANGE, 1, 10, "11", M_OPT_OUT_OF_RANGE, 0},
      {&m_option_type_int, M_OPT_RANGE, 1, 10, "0", M_OPT_OUT_OF_RANGE, 0},
      {&m_option_type_int, 0, 0, 0, nullptr, M_OPT_MISSING_PARAM, 0},
      {&m_option_type_position, 0, 0, 0, "2147483647", 1, 2147483647.0},
      {&m_option_type_position, 0, 0, 0, "2147483648", M_OPT_INVALID, 0},
      {&m_option_type_double, 0, 0, 0, "1.5", 1, 1.5},
      {&m_option_type_double, 0, 0, 0, "16:9", 1, 16.0 / 9.0},
      {&m_option_type_double, 0, 0, 0, "4/0", M_OPT_INVALID, 0},
      {&m_option_type_double, M_OPT_MAX, 0, 2, "2.5", M_OPT_OUT_OF_RANGE, 0},
      {&m_option_type_float, 0, 0, 0, "0.25", 1, 0.25},
      {&m_option_type_float, 0, 0, 0, "abc", M_OPT_INVALID, 0},
      {&m_option_type_flag, 0, 0, 0, nullptr, 1, 1},
      {&m_option_type_flag, 0, 0, 0, "no", 1, 0},
      {&m_option_type_flag, 0, 0, 0, "YES", 1, 1},
      {&m_option_type_flag, 0, 0, 0, "maybe", M_OPT_INVALID, 0},
  };
  for (const auto& c : cases) {
    const m_option_t opt = {"n", 0, c.type, c.flags, c.min, c.max, nullptr};
    union {
      int i;
      int32_t p;
      float f;
      double d;
    } field;
    field.d = -123;
    int r = 0;
    messages([&] { r = m_option_parse(&opt, "n", c.text, &field); });
    EXPECT_EQ(r, c.result) << c.type->name << " " << str(c.text);
    if (r < 0 || c.result < 0) continue;
    double got = c.type == &m_option_type_double ? field.d
                 : c.type == &m_option_type_float ? field.f
                                                  : (double)field.i;
    EXPECT_DOUBLE_EQ(got, c.value) << c.type->name << " " << str(c.text);
  }
}

struct Settings {
  int count;
  char* name;
  double ratio;
  char* other;
};
const Settings kSettingsDefaults = {3, (char*)"default", 1.5, nullptr};
const m_option_t kSettingsFields[] = {
    {"count", offsetof(Settings, count), &m_option_type_int, 0, 0, 0, nullptr},
    {"Name", offsetof(Settings, name), &m_option_type_string, 0, 0, 0, nullptr},
    {"ratio", offsetof(Settings, ratio), &m_option_type_double, 0, 0, 0, nullptr},
    {"other", offsetof(Settings, other), &m_option_type_string, 0, 0, 0, nullptr},
    {nullptr, 0, nullptr, 0, 0, 0, nullptr},
};
const m_struct_t kSettings = {"settings", sizeof(Settings), &kSettingsDefaults, kSettingsFields};

TEST(Struct, AllocCopiesDefaultsAndOwnsItsStrings) {
  Settings* s = (Settings*)m_struct_alloc(&kSettings);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->count, 3);
  EXPECT_DOUBLE_EQ(s->ratio, 1.5);
  ASSERT_NE(s->name, nullptr);
  EXPECT_NE(s->name, kSettingsDefaults.name);  // a copy of its own
  EXPECT_STREQ(s->name, "default");
  EXPECT_EQ(s->other, nullptr);

  EXPECT_EQ(m_struct_set(&kSettings, s, "NAME", "changed"), 1);
  EXPECT_EQ(m_struct_set(&kSettings, s, "count", "9"), 1);
  EXPECT_STREQ(s->name, "changed");
  EXPECT_STREQ(kSettingsDefaults.name, "default");

  Settings* c = (Settings*)m_struct_copy(&kSettings, s);
  EXPECT_EQ(c->count, 9);
  EXPECT_STREQ(c->name, "changed");
  EXPECT_NE(c->name, s->name);

  m_struct_reset(&kSettings, s, "name");
  EXPECT_STREQ(s->name, "default");
  EXPECT_EQ(s->count, 9);
  m_struct_reset(&kSettings, s, nullptr);
  EXPECT_EQ(s->count, 3);
  m_struct_free(&kSettings, s);
  m_struct_free(&kSettings, c);
}

TEST(Struct, SetFailures) {
  Settings* s = (Settings*)m_struct_alloc(&kSettings);
  std::string out = messages([&] { EXPECT_EQ(m_struct_set(&kSettings, s, "nope", "1"), 0); });
  EXPECT_NE(out.find("Struct settings doesn't have any nope field"), std::string::npos) << out;
  out = messages([&] { EXPECT_EQ(m_struct_set(&kSettings, s, "count", "ten"), 0); });
  EXPECT_NE(out.find("Struct settings, field count parsing error"), std::string::npos) << out;
  EXPECT_EQ(s->count, 3);
  EXPECT_EQ(m_struct_get_field(&kSettings, "RATIO"), &kSettingsFields[2]);
  EXPECT_EQ(m_struct_get_field(&kSettings, "ratios"), nullptr);
  m_struct_free(&kSettings, s);
}

TEST(Struct, RefusedDescriptions) {
  const m_struct_t no_defaults = {"nd", sizeof(Settings), nullptr, kSettingsFields};
  void* r = nullptr;
  std::string out = messages([&] { r = m_struct_alloc(&no_defaults); });
  EXPECT_EQ(r, nullptr);
  EXPECT_NE(out.find("Struct nd needs defaults"), std::string::npos) << out;

  const m_option_t indirect[] = {
      {"p", 0, &m_option_type_print_indirect, 0, 0, 0, nullptr},
      {nullptr, 0, nullptr, 0, 0, 0, nullptr},
  };
  const m_struct_t with_indirect = {"wi", sizeof(Settings), &kSettingsDefaults, indirect};
  out = messages([&] { r = m_struct_alloc(&with_indirect); });
  EXPECT_EQ(r, nullptr);
  EXPECT_NE(out.find("Struct wi->p: option type with the indirect flag are forbiden"), std::string::npos) << out;
}

TEST(Struct, WildcardFieldsMatchByPrefix) {
  static const m_option_type_t wild_int = [] {
    m_option_type_t t = m_option_type_int;
    t.flags |= M_OPT_TYPE_ALLOW_WILDCARD;
    return t;
  }();
  const m_option_t fields[] = {
      {"opt*", 0, &wild_int, 0, 0, 0, nullptr},
      {nullptr, 0, nullptr, 0, 0, 0, nullptr},
  };
  const int defaults = 0;
  const m_struct_t st = {"w", sizeof(int), &defaults, fields};
  EXPECT_EQ(m_struct_get_field(&st, "OPTIONAL"), &fields[0]);
  EXPECT_EQ(m_struct_get_field(&st, "op"), nullptr);
  // Without the type's permission the star is part of the name.
  const m_option_t plain[] = {
      {"opt*", 0, &m_option_type_int, 0, 0, 0, nullptr},
      {nullptr, 0, nullptr, 0, 0, 0, nullptr},
  };
  const m_struct_t st2 = {"p", sizeof(int), &defaults, plain};
  EXPECT_EQ(m_struct_get_field(&st2, "optional"), nullptr);
  EXPECT_EQ(m_struct_get_field(&st2, "opt*"), &plain[0]);
}

TEST(OptionTypes, NamesSizesAndFlags) {
  const struct {
    const m_option_type_t* type;
    const char* name;
    unsigned size;
    unsigned flags;
  } cases[] = {
      {&m_option_type_flag, "Flag", 4, 0},         {&m_option_type_int, "Integer", 4, 0},
      {&m_option_type_float, "Float", 4, 0},       {&m_option_type_double, "Double", 8, 0},
      {&m_option_type_position, "Position", 4, 0}, {&m_option_type_string, "String", sizeof(char*), 4},
      {&m_option_type_print, "Print", 0, 0},       {&m_option_type_print_indirect, "Print", 0, 8},
      {&m_option_type_custom_url, "Custom URL", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.type->name, c.name);
    EXPECT_EQ(c.type->size, c.size) << c.name;
    EXPECT_EQ(c.type->flags, c.flags) << c.name;
  }
}

}  // namespace
