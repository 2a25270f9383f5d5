// A QuickTime/MP4 file as a tree of atoms, for tests that re-shape
// ffmpeg's movies: atoms moved, dropped, re-sized, or their tables
// rewritten.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct Atom {
  std::string type;  // four characters
  std::string body;  // when it has no children
  std::vector<Atom> children;
  bool container = false;
  bool large = false;  // written with a 64-bit size
};

Atom leaf(const std::string& type, const std::string& body = "");
Atom box(const std::string& type, std::vector<Atom> children);

// Parses `bytes` into atoms, descending into the usual containers.
std::vector<Atom> parse_atoms(const std::string& bytes);
std::string write_atoms(const std::vector<Atom>& atoms);
std::string write_atom(const Atom& atom);

// Every atom at `path` ("moov/trak/mdia/minf/stbl/stco"), in file order.
std::vector<Atom*> find_atoms(std::vector<Atom>& atoms, const std::string& path);

// Big-endian fields.
uint32_t be32_at(const std::string& s, size_t at);
void put_be32(std::string& s, uint32_t v);
void put_be64(std::string& s, uint64_t v);
