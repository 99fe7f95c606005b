// src/scan_input.h: what names one input of the scanner (a file, standard input or bytes), shared
// by the engine and the input side.
#pragma once

#include <string>
#include <string_view>

/// One input of a scan.
struct ScanInput {
    enum class Kind { path, standard_input, bytes };
    Kind kind = Kind::path;
    std::string path;        ///< Kind::path: the file system's bytes of the path
    std::string name;        ///< what messages call the input (UTF-8)
    std::string_view data{}; ///< Kind::bytes: the bytes, kept alive by the caller for the whole scan
};
