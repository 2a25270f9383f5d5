// Records described by typed options: made from their defaults, set field
// by field from text, copied and freed through the field types.
#include "config/m_struct.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "base/ql_msg.h"

namespace {

// Puts the default of one field into the record the way a copy is made:
// dynamic fields start empty and take a copy of their own.
void set_default(const m_option_t* f, void* obj, const void* defaults) {
  void* dst = m_option_field(f, obj);
  const void* src = (const char*)defaults + f->offset;
  if (f->type->flags & M_OPT_TYPE_DYNAMIC) memset(dst, 0, f->type->size);
  if (f->type->copy)
    f->type->copy(f, dst, src);
  else if (f->type->size > 0)
    memcpy(dst, src, f->type->size);
}

}  // namespace

void* m_struct_alloc(const m_struct_t* st) {
  if (!st->defaults) {
    ql_msg(MSGT_CFGPARSER, MSGL_ERR, "Struct %s needs defaults\n", st->name);
    return nullptr;
  }
  for (const m_option_t* f = st->fields; f->name; ++f) {
    if (f->type->flags & M_OPT_TYPE_INDIRECT) {
      ql_msg(MSGT_CFGPARSER, MSGL_ERR, "Struct %s->%s: option type with the indirect flag are forbiden\n", st->name,
             f->name);
      return nullptr;
    }
  }
  void* obj = calloc(1, st->size);
  if (!obj) return nullptr;
  memcpy(obj, st->defaults, st->size);
  for (const m_option_t* f = st->fields; f->name; ++f) set_default(f, obj, st->defaults);
  return obj;
}

const m_option_t* m_struct_get_field(const m_struct_t* st, const char* name) {
  for (const m_option_t* f = st->fields; f->name; ++f) {
    const size_t len = strlen(f->name);
    // "name*" matches every name with that prefix where the type allows it.
    if (len && f->name[len - 1] == '*' && (f->type->flags & M_OPT_TYPE_ALLOW_WILDCARD)) {
      if (!strncasecmp(f->name, name, len - 1)) return f;
    } else if (!strcasecmp(f->name, name)) {
      return f;
    }
  }
  return nullptr;
}

int m_struct_set(const m_struct_t* st, void* obj, const char* field, const char* param) {
  const m_option_t* f = m_struct_get_field(st, field);
  if (!f) {
    ql_msg(MSGT_CFGPARSER, MSGL_ERR, "Struct %s doesn't have any %s field\n", st->name, field);
    return 0;
  }
  int r = f->type->parse(f, field, param, m_option_field(f, obj));
  if (r < 0) {
    ql_msg(MSGT_CFGPARSER, MSGL_ERR, "Struct %s, field %s parsing error: %s\n", st->name, field,
           m_option_error_text(r));
    return 0;
  }
  return 1;
}

void m_struct_reset(const m_struct_t* st, void* obj, const char* field) {
  if (!field) {
    for (const m_option_t* f = st->fields; f->name; ++f) {
      m_option_free(f, m_option_field(f, obj));
      set_default(f, obj, st->defaults);
    }
    return;
  }
  const m_option_t* f = m_struct_get_field(st, field);
  if (!f) {
    ql_msg(MSGT_CFGPARSER, MSGL_ERR, "Struct %s doesn't have any %s field\n", st->name, field);
    return;
  }
  m_option_free(f, m_option_field(f, obj));
  set_default(f, obj, st->defaults);
}

void* m_struct_copy(const m_struct_t* st, const void* obj) {
  void* r = malloc(st->size);
  if (!r) return nullptr;
  memcpy(r, obj, st->size);
  for (const m_option_t* f = st->fields; f->name; ++f) set_default(f, r, obj);
  return r;
}

void m_struct_free(const m_struct_t* st, void* obj) {
  if (!obj) return;
  for (const m_option_t* f = st->fields; f->name; ++f) m_option_free(f, m_option_field(f, obj));
  free(obj);
}
