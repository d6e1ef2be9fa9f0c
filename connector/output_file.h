// Where a mode's result goes: standard output, or, for a transformation
// written back into its input file, a temporary file that replaces the input
// once it is complete.
#pragma once

#include <string>

#include "qxl/handle.h"

// Writes all of a mode's result to the descriptor. 0, or -1 after "Failed to
// write the result to <where>: <errno text>" was logged: a result cut short
// must never pass for the whole.
int write_result(int fd, const std::string& bytes, const std::string& where);

// The temporary file that becomes the input file. It lies in the input
// file's own directory, so that the replacement is a rename within one file
// system, atomic: a reader of the input path sees the old content or the
// whole new one. Until the replacement succeeds the input stays untouched,
// and a file that has not replaced the input is removed when this object
// goes.
class ReplacementFile {
public:
    explicit ReplacementFile(const std::string& target);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the file "<target's last component>.XXXXXX" beside the
    // target. 0, or -1: silently for a target whose last component is
    // empty, else after "Failed to create temporary output file %s: %m".
    int create();
    int descriptor() const { return m_file.get(); }
    const std::string& path() const { return m_path; }

    // Gives the file the target's permission bits, owner and group, flushes
    // it to disk, closes it and renames it over the target. 0, or -1 after
    // the failing step was logged (the target is then unchanged).
    int replaceTarget();

private:
    int adoptTargetAttributes();

    std::string m_target;
    std::string m_path;
    QXL::QXLHandle m_file;
    bool m_replaced;
};
