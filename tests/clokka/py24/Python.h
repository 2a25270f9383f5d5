// The part of the console interpreter's extension interface (Python 2.4)
// that _clokka uses, declared the way that interpreter declares it (texts
// as `char*`, integers as PyInt), so that the module's console entry is
// built and run on a PC. The test supplies the functions.
#pragma once

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define PY_MAJOR_VERSION 2
#define PY_MINOR_VERSION 4
#define PYTHON_API_VERSION 1012

#define PyMODINIT_FUNC extern "C" void

extern "C" {

typedef struct _object {
  int ob_refcnt;
  void* ob_type;
} PyObject;

typedef PyObject* (*PyCFunction)(PyObject*, PyObject*);

struct PyMethodDef {
  char* ml_name;
  PyCFunction ml_meth;
  int ml_flags;
  char* ml_doc;
};
typedef struct PyMethodDef PyMethodDef;

#define METH_VARARGS 0x0001
#define METH_KEYWORDS 0x0002
#define METH_NOARGS 0x0004

extern PyObject _Py_NoneStruct;
#define Py_None (&_Py_NoneStruct)
#define Py_INCREF(op) ((op)->ob_refcnt++)
#define Py_RETURN_NONE return Py_INCREF(Py_None), Py_None

extern PyObject* PyExc_OSError;
extern PyObject* PyExc_ValueError;

PyObject* Py_InitModule4(char* name, PyMethodDef* methods, char* doc, PyObject* self, int apiver);
int PyArg_ParseTupleAndKeywords(PyObject* args, PyObject* kwargs, char* format, char** kwlist, ...);
PyObject* Py_BuildValue(char* format, ...);
PyObject* PyInt_FromLong(long value);
PyObject* PyErr_SetFromErrnoWithFilename(PyObject* type, char* filename);
void PyErr_SetString(PyObject* type, const char* message);
void PySys_WriteStdout(const char* format, ...);
}
