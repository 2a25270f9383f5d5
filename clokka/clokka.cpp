// _clokka: Python programs on the console read and set the main core's clock
// and read the display size through the chip's register window.
//
// One source serves two interpreters: the console's Python 2.4 (entry
// init_clokka through Py_InitModule4) and the CPython 3 of a PC, where the
// window is the host console's shared register file. Python 2 interfaces
// take `char*` for texts they never write, hence py_text().
#include <Python.h>

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>

#include "platform/seam.h"

// A 32-bit off_t would turn the window's address into a negative offset.
static_assert(sizeof(off_t) >= 8, "the register window lies at 0xC0000000: build with 64-bit file offsets");

namespace {

constexpr off_t REG_WINDOW_PHYS = 0xC0000000;
constexpr size_t REG_WINDOW_SIZE = 0x10000;

// Registers, by byte offset in the window.
constexpr uint32_t REG_FPLL = 0x0910;       // M-code 15..8, P-code 7..2, S-code 1..0
constexpr uint32_t REG_DPC_CNTL = 0x2800;   // bit 8: interlaced
constexpr uint32_t REG_DPC_X_MAX = 0x2816;  // width - 1
constexpr uint32_t REG_DPC_Y_MAX = 0x2818;  // height - 1, per field when interlaced

constexpr uint32_t CRYSTAL_HZ = 7372800;
// set_FCLK fixes the pre-divider at 3 (P-code 1); the M-code field holds
// 0..255, i.e. multipliers 8..263.
constexpr uint32_t PLL_M_MIN = 8, PLL_M_MAX = 263;

char dev_mem_path[] = "/dev/mem";

int kesk_dev_mem_fd = -1;
volatile uint16_t* kesk_memregs = nullptr;

char* py_text(const char* text) { return const_cast<char*>(text); }

#if PY_MAJOR_VERSION >= 3
PyObject* py_int(long value) { return PyLong_FromLong(value); }
#else
PyObject* py_int(long value) { return PyInt_FromLong(value); }
#endif

uint16_t reg_read(uint32_t offset) { return kesk_memregs[offset / 2]; }

// Maps the window unless it is mapped. A failed open or mapping leaves the
// module not initialised, with OSError set, so that nothing is ever read or
// written through an address the system did not give.
bool kesk_init() {
  if (kesk_dev_mem_fd >= 0) return true;
  int fd = kesk_open(dev_mem_path, O_RDWR);
  if (fd < 0) {
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, dev_mem_path);
    return false;
  }
  void* window = kesk_mmap(nullptr, REG_WINDOW_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, REG_WINDOW_PHYS);
  if (window == MAP_FAILED) {
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, dev_mem_path);
    kesk_close(fd);
    return false;
  }
  kesk_dev_mem_fd = fd;
  kesk_memregs = static_cast<volatile uint16_t*>(window);
  return true;
}

PyObject* clokka_init(PyObject*, PyObject*) {
  if (!kesk_init()) return nullptr;
  Py_RETURN_NONE;
}

PyObject* clokka_shutdown(PyObject*, PyObject*) {
  if (kesk_dev_mem_fd >= 0) {
    kesk_munmap(const_cast<uint16_t*>(kesk_memregs), REG_WINDOW_SIZE);
    kesk_memregs = nullptr;
    kesk_close(kesk_dev_mem_fd);
    kesk_dev_mem_fd = -1;
  }
  Py_RETURN_NONE;
}

PyObject* clokka_set_FCLK(PyObject*, PyObject* args, PyObject* kwargs) {
  static char kw_mhz[] = "MHZ";
  static char* kwlist[] = {kw_mhz, nullptr};
  unsigned int mhz;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, py_text("I:set_FCLK"), kwlist, &mhz)) return nullptr;
  if (kesk_dev_mem_fd < 0) {
    PySys_WriteStdout(py_text("Not setting CPU speed to %u: not initialised.\n"), mhz);
    Py_RETURN_NONE;
  }
  // A multiplier outside the M-code field would wrap to a wildly different
  // clock (10 MHz would become 639), which the core may not survive.
  uint64_t m = uint64_t(mhz) * 1000000u * 3u / CRYSTAL_HZ;
  if (m < PLL_M_MIN || m > PLL_M_MAX) {
    char message[160];
    snprintf(message, sizeof message, "set_FCLK: %u MHz cannot be set; the PLL takes %u to %u MHz", mhz,
             unsigned((PLL_M_MIN * CRYSTAL_HZ + 2999999) / 3000000),
             unsigned(((PLL_M_MAX + 1) * uint64_t(CRYSTAL_HZ) - 1) / 3000000));
    PyErr_SetString(PyExc_ValueError, message);
    return nullptr;
  }
  kesk_memregs[REG_FPLL / 2] = uint16_t((((uint32_t(m) - 8) << 8) & 0xFF00) | 0x0004);
  Py_RETURN_NONE;
}

PyObject* clokka_get_FCLK(PyObject*, PyObject*) {
  if (!kesk_init()) return nullptr;
  uint32_t value = reg_read(REG_FPLL);
  uint32_t p = ((value & 0xFC) >> 2) + 2;
  uint32_t m = (value >> 8) + 8;
  return py_int(long((m * CRYSTAL_HZ / p + 500000) / 1000000));
}

PyObject* clokka_get_screen_info(PyObject*, PyObject*) {
  if (!kesk_init()) return nullptr;
  int width = reg_read(REG_DPC_X_MAX) + 1;
  int height = reg_read(REG_DPC_Y_MAX) + 1;
  int flag = (reg_read(REG_DPC_CNTL) >> 8) & 1;
  // The controller counts the lines of one field; below 400 a picture is
  // not yet a whole interlaced frame.
  if (flag == 1 && height < 400) height *= 2;
  return Py_BuildValue(py_text("(iii)"), width, height, flag);
}

PyCFunction with_keywords(PyObject* (*f)(PyObject*, PyObject*, PyObject*)) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

}  // namespace

PyMethodDef clokka_methods[] = {
    {py_text("init"), clokka_init, METH_NOARGS, nullptr},
    {py_text("shutdown"), clokka_shutdown, METH_NOARGS, nullptr},
    {py_text("set_FCLK"), with_keywords(clokka_set_FCLK), METH_VARARGS | METH_KEYWORDS, nullptr},
    {py_text("get_FCLK"), clokka_get_FCLK, METH_NOARGS, nullptr},
    {py_text("get_screen_info"), clokka_get_screen_info, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

#if PY_MAJOR_VERSION >= 3

static PyModuleDef clokka_module = {
    PyModuleDef_HEAD_INIT, "_clokka", nullptr, -1, clokka_methods, nullptr, nullptr, nullptr, nullptr,
};

PyMODINIT_FUNC PyInit__clokka(void) { return PyModule_Create(&clokka_module); }

#else

// The console interpreter's interface version.
constexpr int CLOKKA_API_VERSION = 1012;

PyMODINIT_FUNC init_clokka(void) {
  Py_InitModule4(py_text("_clokka"), clokka_methods, nullptr, nullptr, CLOKKA_API_VERSION);
}

#endif
