// Test media, made with the ffmpeg command-line tools by
// tests/media/make_media.sh and cached in the build folder.
#pragma once

#include <string>

// The path of the named medium (a recipe of make_media.sh), made on first
// use; fails the calling test when it cannot be made.
std::string test_media(const std::string& name);

// A fresh, empty folder under the build folder's scratch space.
std::string test_temp_dir(const std::string& tag);

// Runs a shell command; returns its exit status (-1 when it could not run).
int test_run(const std::string& command);

// Standard output of a shell command.
std::string test_capture(const std::string& command);

// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::string& path);
