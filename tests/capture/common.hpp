#pragma once
// Shared by the capture tests: the offscreen application, PNG fixtures and
// stub programs put first on PATH.

#include <QApplication>
#include <QColor>

#include <filesystem>
#include <string>

namespace tovra::test::capture {

QApplication& app();
void pump(int rounds = 5);
// A PNG of w x h pixels: the left half red, the right half blue, with a
// green pixel at (1, 1).
std::string png_bytes(int w, int h);
void write_file(const std::filesystem::path& p, const std::string& bytes);
std::string read_file(const std::filesystem::path& p);
// An executable shell script.
void write_script(const std::filesystem::path& p, const std::string& body);

}  // namespace tovra::test::capture
