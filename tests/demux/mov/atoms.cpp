/*
 * Parses QuickTime atoms into a tree and writes the tree back, so tests can edit a file's
 * structure. Only the listed container types are split into children, and every other atom keeps
 * its body as raw bytes. write_atom works out each size afresh from its contents, so an edited
 * tree comes out with sizes that agree. find_atoms walks slash-separated type paths and returns
 * pointers into the tree.
 */
#include "tests/demux/mov/atoms.h"

namespace {

bool is_container(const std::string& type) {
  for (const char* t : {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf", "udta", "cmov", "rmra", "rmda"})
    if (type == t) return true;
  return false;
}

// A size of 1 means a 64-bit size follows the type (a 16-byte header); a size of 0 means the atom
// runs to the end of the range. Parsing stops at the first atom whose size is below its header or
// beyond the range, and fewer than 8 trailing bytes are ignored.
std::vector<Atom> parse_range(const std::string& bytes, size_t at, size_t end) {
  std::vector<Atom> out;
  while (at + 8 <= end) {
    uint64_t size = be32_at(bytes, at);
    Atom a;
    a.type = bytes.substr(at + 4, 4);
    size_t head = 8;
    if (size == 1) {
      size = (uint64_t)be32_at(bytes, at + 8) << 32 | be32_at(bytes, at + 12);
      head = 16;
      a.large = true;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < head || at + size > end) break;
    // Children are parsed within the container's own bounds, so a child can never run past its
    // parent.
    a.container = is_container(a.type);
    if (a.container)
      a.children = parse_range(bytes, at + head, at + size);
    else
      a.body = bytes.substr(at + head, size - head);
    out.push_back(std::move(a));
    at += size;
  }
  return out;
}

}  // namespace

uint32_t be32_at(const std::string& s, size_t at) {
  return (uint32_t)(unsigned char)s[at] << 24 | (uint32_t)(unsigned char)s[at + 1] << 16 |
         (uint32_t)(unsigned char)s[at + 2] << 8 | (unsigned char)s[at + 3];
}

void put_be32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; i--) s += (char)(v >> (8 * i) & 0xFF);
}

void put_be64(std::string& s, uint64_t v) {
  put_be32(s, (uint32_t)(v >> 32));
  put_be32(s, (uint32_t)v);
}

Atom leaf(const std::string& type, const std::string& body) {
  Atom a;
  a.type = type;
  a.body = body;
  return a;
}

Atom box(const std::string& type, std::vector<Atom> children) {
  Atom a;
  a.type = type;
  a.children = std::move(children);
  a.container = true;
  return a;
}

std::vector<Atom> parse_atoms(const std::string& bytes) { return parse_range(bytes, 0, bytes.size()); }

std::string write_atom(const Atom& a) {
  // Sizes come from the written body, not the parsed one: a 100-byte body gives 108, or 116 when
  // large. An atom read with size 0 is written with its real size.
  const std::string body = a.container ? write_atoms(a.children) : a.body;
  std::string out;
  if (a.large) {
    put_be32(out, 1);
    out += a.type;
    put_be64(out, body.size() + 16);
  } else {
    put_be32(out, (uint32_t)(body.size() + 8));
    out += a.type;
  }
  return out + body;
}

std::string write_atoms(const std::vector<Atom>& atoms) {
  std::string out;
  for (const Atom& a : atoms) out += write_atom(a);
  return out;
}

// "moov/trak/mdia" returns every mdia under every trak of every moov, in tree order; the pointers
// stay valid only while those vectors are not resized.
std::vector<Atom*> find_atoms(std::vector<Atom>& atoms, const std::string& path) {
  const size_t slash = path.find('/');
  const std::string first = path.substr(0, slash);
  std::vector<Atom*> out;
  for (Atom& a : atoms) {
    if (a.type != first) continue;
    if (slash == std::string::npos) {
      out.push_back(&a);
    } else {
      for (Atom* c : find_atoms(a.children, path.substr(slash + 1))) out.push_back(c);
    }
  }
  return out;
}
