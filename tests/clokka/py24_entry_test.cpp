// _clokka built for the console's interpreter (Python 2.4, stood in for by
// py24/Python.h and the recording functions below) registers its methods
// the way that interpreter expects, and they work through its interface.
#include <Python.h>
#include <gtest/gtest.h>
#include <stdarg.h>

#include <string>
#include <vector>

#include "tests/support/media.h"

PyMODINIT_FUNC init_clokka(void);
extern PyMethodDef clokka_methods[];

namespace {

struct Registration {
  int calls = 0;
  std::string name;
  PyMethodDef* methods = nullptr;
  char* doc = nullptr;
  PyObject* self = nullptr;
  int apiver = 0;
} registration;

// What the module handed back or raised through the interface.
PyObject module_object, int_object, tuple_object;
long int_value;
std::vector<int> tuple_values;
PyObject* error_type;
int error_errno;
std::string error_text, written;

// An argument tuple of the interpreter, reduced to what set_FCLK parses.
struct Arguments {
  PyObject head;
  bool is_integer;
  unsigned value;
};

PyObject* args_of(Arguments& a) { return &a.head; }

}  // namespace

extern "C" {

PyObject _Py_NoneStruct;
PyObject os_error_type, value_error_type, type_error_type;
PyObject* PyExc_OSError = &os_error_type;
PyObject* PyExc_ValueError = &value_error_type;

PyObject* Py_InitModule4(char* name, PyMethodDef* methods, char* doc, PyObject* self, int apiver) {
  registration = {registration.calls + 1, name, methods, doc, self, apiver};
  return &module_object;
}

int PyArg_ParseTupleAndKeywords(PyObject* args, PyObject*, char* format, char** kwlist, ...) {
  EXPECT_STREQ("I:set_FCLK", format);
  EXPECT_STREQ("MHZ", kwlist[0]);
  EXPECT_EQ(nullptr, kwlist[1]);
  auto* a = reinterpret_cast<Arguments*>(args);
  if (!a->is_integer) {
    error_type = &type_error_type;
    return 0;
  }
  va_list ap;
  va_start(ap, kwlist);
  *va_arg(ap, unsigned*) = a->value;
  va_end(ap);
  return 1;
}

PyObject* Py_BuildValue(char* format, ...) {
  EXPECT_STREQ("(iii)", format);
  va_list ap;
  va_start(ap, format);
  tuple_values.clear();
  for (int i = 0; i < 3; ++i) tuple_values.push_back(va_arg(ap, int));
  va_end(ap);
  return &tuple_object;
}

PyObject* PyInt_FromLong(long value) {
  int_value = value;
  return &int_object;
}

PyObject* PyErr_SetFromErrnoWithFilename(PyObject* type, char* filename) {
  error_type = type;
  error_errno = errno;
  error_text = filename;
  return nullptr;
}

void PyErr_SetString(PyObject* type, const char* message) {
  error_type = type;
  error_text = message;
}

void PySys_WriteStdout(const char* format, ...) {
  char text[1001];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  written += text;
}
}

namespace {

PyObject* call(const char* name, PyObject* args = nullptr) {
  for (PyMethodDef* m = clokka_methods; m->ml_name; ++m) {
    if (strcmp(m->ml_name, name) != 0) continue;
    if (m->ml_flags & METH_KEYWORDS) {
      auto f = reinterpret_cast<PyObject* (*)(PyObject*, PyObject*, PyObject*)>(reinterpret_cast<void (*)()>(m->ml_meth));
      return f(nullptr, args, nullptr);
    }
    return m->ml_meth(nullptr, nullptr);
  }
  ADD_FAILURE() << "no method " << name;
  return nullptr;
}

TEST(ClokkaPy24, RegistersItsMethodTableWithInterfaceVersion1012) {
  init_clokka();
  ASSERT_EQ(1, registration.calls);
  EXPECT_EQ("_clokka", registration.name);
  EXPECT_EQ(clokka_methods, registration.methods);
  EXPECT_EQ(nullptr, registration.doc);
  EXPECT_EQ(nullptr, registration.self);
  EXPECT_EQ(1012, registration.apiver);

  const struct {
    const char* name;
    int flags;
  } expected[] = {{"init", METH_NOARGS},     {"shutdown", METH_NOARGS},       {"set_FCLK", METH_VARARGS | METH_KEYWORDS},
                  {"get_FCLK", METH_NOARGS}, {"get_screen_info", METH_NOARGS}};
  size_t n = 0;
  for (const PyMethodDef* m = clokka_methods; m->ml_name; ++m, ++n) {
    ASSERT_LT(n, std::size(expected));
    EXPECT_STREQ(expected[n].name, m->ml_name);
    EXPECT_EQ(expected[n].flags, m->ml_flags) << m->ml_name;
    EXPECT_EQ(nullptr, m->ml_doc) << m->ml_name;
    EXPECT_NE(nullptr, m->ml_meth) << m->ml_name;
  }
  EXPECT_EQ(std::size(expected), n);
}

TEST(ClokkaPy24, MethodsAnswerThroughTheInterpretersInterface) {
  setenv("KESK_ROOT", test_temp_dir("clokka-py24").c_str(), 1);
  Arguments mhz150{{}, true, 150}, mhz133{{}, true, 133}, text{{}, false, 0};

  EXPECT_EQ(Py_None, call("shutdown"));
  EXPECT_EQ(Py_None, call("set_FCLK", args_of(mhz150)));
  EXPECT_EQ("Not setting CPU speed to 150: not initialised.\n", written);

  EXPECT_EQ(&int_object, call("get_FCLK"));
  EXPECT_EQ(199, int_value);  // a console starts at its normal clock
  EXPECT_EQ(Py_None, call("set_FCLK", args_of(mhz133)));
  EXPECT_EQ(&int_object, call("get_FCLK"));
  EXPECT_EQ(133, int_value);
  EXPECT_EQ(&tuple_object, call("get_screen_info"));
  EXPECT_EQ((std::vector<int>{320, 240, 0}), tuple_values);

  EXPECT_EQ(nullptr, call("set_FCLK", args_of(text)));
  EXPECT_EQ(&type_error_type, error_type);
  EXPECT_EQ(Py_None, call("shutdown"));

  setenv("KESK_HOST_NO_MEM", "1", 1);
  EXPECT_EQ(nullptr, call("init"));
  unsetenv("KESK_HOST_NO_MEM");
  EXPECT_EQ(PyExc_OSError, error_type);
  EXPECT_EQ(ENOENT, error_errno);
  EXPECT_EQ("/dev/mem", error_text);
  EXPECT_EQ(Py_None, call("init"));
  EXPECT_EQ(Py_None, call("shutdown"));
}

}  // namespace
