/*
 * Writes a script file for a test, creating missing parent folders and making it executable unless
 * told otherwise.
 */
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

inline std::filesystem::path write_script(const std::filesystem::path& p, const std::string& text, bool exec = true) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), exec ? 0755 : 0644);
    return p;
}
