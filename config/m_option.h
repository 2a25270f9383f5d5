// Typed options: a named field with a type that knows how to parse a text
// into the field, print, copy and free it. The player uses them for the
// private option records of the stream drivers (config/m_struct.h).
#pragma once

#include <stddef.h>

typedef struct m_option m_option_t;

typedef struct m_option_type {
  const char* name;
  const char* comments;
  unsigned int size;  // bytes of the field
  unsigned int flags;  // M_OPT_TYPE_*
  // Parses `param` into `dst` (when not null): >= 0 on success, else an
  // M_OPT_* error.
  int (*parse)(const m_option_t* opt, const char* name, const char* param, void* dst);
  char* (*print)(const m_option_t* opt, const void* val);  // heap text or null
  void (*save)(const m_option_t* opt, void* dst, const void* src);
  void (*set)(const m_option_t* opt, void* dst, const void* src);
  void (*copy)(const m_option_t* opt, void* dst, const void* src);
  void (*free)(void* dst);
} m_option_type_t;

struct m_option {
  const char* name;  // a trailing '*' matches a prefix where the type allows
  size_t offset;  // of the field inside its struct
  const m_option_type_t* type;
  unsigned int flags;  // M_OPT_MIN, M_OPT_MAX
  double min, max;  // for strings: length limits
  const void* priv;  // custom URL: the m_struct_t to fill
};

// m_option_t.flags
enum { M_OPT_MIN = 1, M_OPT_MAX = 2, M_OPT_RANGE = 3 };

// m_option_type_t.flags
enum {
  M_OPT_TYPE_HAS_CHILD = 1,
  M_OPT_TYPE_ALLOW_WILDCARD = 2,
  M_OPT_TYPE_DYNAMIC = 4,  // the field owns heap data
  M_OPT_TYPE_INDIRECT = 8,  // parsing does not store in the field
};

// Parse results.
enum {
  M_OPT_UNKNOWN = -1,
  M_OPT_MISSING_PARAM = -2,
  M_OPT_INVALID = -3,
  M_OPT_OUT_OF_RANGE = -4,
  M_OPT_PARSER_ERR = -5,
};

extern const m_option_type_t m_option_type_flag;
extern const m_option_type_t m_option_type_int;
extern const m_option_type_t m_option_type_float;
extern const m_option_type_t m_option_type_double;
extern const m_option_type_t m_option_type_position;  // int32_t, a byte offset
extern const m_option_type_t m_option_type_string;  // char*, owned
extern const m_option_type_t m_option_type_print;
extern const m_option_type_t m_option_type_print_indirect;
extern const m_option_type_t m_option_type_custom_url;

// A readable text for an M_OPT_* error.
const char* m_option_error_text(int err);

static inline void* m_option_field(const m_option_t* opt, void* record) { return (char*)record + opt->offset; }

static inline int m_option_parse(const m_option_t* opt, const char* name, const char* param, void* dst) {
  return opt->type->parse(opt, name, param, dst);
}

static inline void m_option_copy(const m_option_t* opt, void* dst, const void* src) {
  if (opt->type->copy)
    opt->type->copy(opt, dst, src);
  else if (opt->type->size > 0)
    __builtin_memcpy(dst, src, opt->type->size);
}

static inline void m_option_free(const m_option_t* opt, void* dst) {
  if (opt->type->free) opt->type->free(dst);
}
