// The benchmark's input, written into a directory at start: a main
// stylesheet that imports a few generated stylesheets full of templates
// (about 100 kB in all) and one small page for it to transform.
#pragma once

#include <cstddef>
#include <string>

struct GeneratedStylesheets {
    std::string mainName;  // the main stylesheet's file name in the directory
    std::string pagePath;  // the page's full path
    std::size_t stylesheetBytes = 0;
    int stylesheetFiles = 0;
    int templates = 0;
};

// Writes the stylesheets and the page into `directory`; false (with
// `error` set) when a file cannot be written.
bool write_generated_stylesheets(const std::string& directory, GeneratedStylesheets& out, std::string& error);
