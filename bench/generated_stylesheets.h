// The benchmark's input, written into a directory at start: a few generated
// stylesheets full of templates (about 100 kB in all) imported by the main
// stylesheets of two pages, and the pages' inputs:
//   list page  a heavy list: every item through each imported file's mode,
//              so thousands of predicate tests per page
//   form page  a settings form with a few fields, calling a handful of the
//              imported named templates, about as heavy as the panel's
//              real form pages
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct GeneratedPage {
    std::string title;     // "list page", "form page"
    std::string mainName;  // its main stylesheet's file name in the directory
    std::string pagePath;  // the page input's full path
    std::string content;   // what the page holds, for the report
    std::size_t stylesheetBytes = 0;  // the main stylesheet and its imports
    std::size_t pageBytes = 0;
};

struct GeneratedStylesheets {
    std::vector<GeneratedPage> pages;  // the list page, then the form page
    int importedFiles = 0;
    int templates = 0;  // of one main stylesheet with its imports
};

// Writes the stylesheets and the pages into `directory`; false (with
// `error` set) when a file cannot be written.
bool write_generated_stylesheets(const std::string& directory, GeneratedStylesheets& out, std::string& error);
