// Files of the readers ffmpeg writes none of, by name, made by the writers
// the readers' own tests use, so that the robustness suite and the demux
// fuzz target's seeds reach those readers too: "fixture-<reader>.<ext>".
#pragma once

#include <string>

// Whether NAME is a fixture's name.
bool is_demux_fixture(const std::string& name);

// The fixture's path, written once beside the test media; "" (with a test
// failure) when there is no fixture by that name or it cannot be written.
std::string demux_fixture(const std::string& name);
