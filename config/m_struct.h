// Records described by a list of typed options: allocated from defaults,
// fields set by name from text.
#pragma once

#include "config/m_option.h"

typedef struct m_struct_st {
  const char* name;
  unsigned int size;  // of the record
  const void* defaults;  // a record holding the default values
  const m_option_t* fields;  // ends with a null name; offsets into the record
} m_struct_t;

void* m_struct_alloc(const m_struct_t* st);
int m_struct_set(const m_struct_t* st, void* obj, const char* field, const char* param);
void m_struct_reset(const m_struct_t* st, void* obj, const char* field);
void* m_struct_copy(const m_struct_t* st, const void* obj);
void m_struct_free(const m_struct_t* st, void* obj);
const m_option_t* m_struct_get_field(const m_struct_t* st, const char* f);
