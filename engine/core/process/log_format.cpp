#include "log_format.h"

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <wchar.h>

#include <cstring>
#include <vector>

#include "protocol/log_bound.h"

namespace {

// One conversion with its one argument, formatted alone.
template <typename T>
bool append_one(std::string& out, int savedErrno, const std::string& directive, T value) {
    errno = savedErrno;
    char small[256];
    int length = snprintf(small, sizeof small, directive.c_str(), value);
    if (length < 0) return false;
    if (static_cast<size_t>(length) < sizeof small) {
        out.append(small, static_cast<size_t>(length));
        return true;
    }
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    errno = savedErrno;
    if (snprintf(buffer.data(), buffer.size(), directive.c_str(), value) < 0) return false;
    out.append(buffer.data(), static_cast<size_t>(length));
    return true;
}

enum class Length { none, hh, h, l, ll, j, z, t, L };

// The conversions of one format, taken from the va_list in order: each is
// formatted alone, and a "%s" value past the bound is cut first. A
// conversion this does not know ends the walk: the va_list cannot be
// walked past it.
class FormatWalk {
public:
    FormatWalk(std::string& out, int savedErrno) : m_out(out), m_errno(savedErrno) {}

    // Walks `format` with `args`; -1 on an unknown conversion, -2 when a
    // conversion fails to format.
    int run(const char* format, va_list* args) {
        const char* p = format;
        while (*p) {
            const char* percent = std::strchr(p, '%');
            if (!percent) {
                m_out.append(p);
                break;
            }
            m_out.append(p, static_cast<size_t>(percent - p));
            p = percent + 1;
            if (*p == '%') {
                m_out += '%';
                ++p;
                continue;
            }
            const int rc = conversion(p, args);
            if (rc != 0) return rc;
        }
        return 0;
    }

private:
    // The conversion starting at `p` (past its "%"); `p` ends past it.
    int conversion(const char*& p, va_list* args) {
        std::string directive = "%";
        while (*p && std::strchr("-+ #0'I", *p)) directive += *p++;
        if (*p == '*') {
            ++p;
            int width = va_arg(*args, int);
            if (width < 0) {
                directive += '-';
                width = -width;
            }
            directive += std::to_string(width);
        } else {
            while (*p >= '0' && *p <= '9') directive += *p++;
        }
        bool precise = false;
        size_t precision = 0;
        std::string unprecise;  // the directive up to its precision
        if (*p == '.') {
            ++p;
            long value = 0;
            if (*p == '*') {
                ++p;
                value = va_arg(*args, int);
            } else {
                while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
            }
            // A negative precision is taken as none.
            if (value >= 0) {
                precise = true;
                precision = static_cast<size_t>(value);
                unprecise = directive;
                directive += "." + std::to_string(value);
            }
        }
        const Length length = lengthOf(p, directive);
        const char conversion = *p;
        if (!conversion) return -1;
        ++p;
        directive += conversion;
        bool ok = true;
        switch (conversion) {
        case 'd':
        case 'i':
            ok = signedInteger(directive, length, args);
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            ok = unsignedInteger(directive, length, args);
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            ok = length == Length::L ? append_one(m_out, m_errno, directive, va_arg(*args, long double))
                                     : append_one(m_out, m_errno, directive, va_arg(*args, double));
            break;
        case 'c':
            ok = length == Length::l ? append_one(m_out, m_errno, directive, va_arg(*args, wint_t))
                                     : append_one(m_out, m_errno, directive, va_arg(*args, int));
            break;
        case 'C':
            ok = append_one(m_out, m_errno, directive, va_arg(*args, wint_t));
            break;
        case 'S':
            ok = append_one(m_out, m_errno, directive, va_arg(*args, const wchar_t*));
            break;
        case 's':
            ok = length == Length::l ? append_one(m_out, m_errno, directive, va_arg(*args, const wchar_t*))
                                     : text(directive, precise ? unprecise + "s" : directive, precision, precise,
                                            va_arg(*args, const char*));
            break;
        case 'p':
            ok = append_one(m_out, m_errno, directive, va_arg(*args, void*));
            break;
        case 'n':
            // A count written back is no text of the log: taken and left.
            (void)va_arg(*args, void*);
            break;
        case 'm':
            ok = append_one(m_out, m_errno, directive, 0);
            break;
        default:
            return -1;
        }
        return ok ? 0 : -2;
    }

    // The length modifier at `p`, copied to the directive; `p` ends past it.
    static Length lengthOf(const char*& p, std::string& directive) {
        Length length = Length::none;
        size_t size = 1;
        if (p[0] == 'h' && p[1] == 'h') {
            length = Length::hh;
            size = 2;
        } else if (p[0] == 'l' && p[1] == 'l') {
            length = Length::ll;
            size = 2;
        } else {
            switch (*p) {
            case 'h': length = Length::h; break;
            case 'l': length = Length::l; break;
            case 'q': length = Length::ll; break;
            case 'L': length = Length::L; break;
            case 'j': length = Length::j; break;
            case 'z':
            case 'Z': length = Length::z; break;
            case 't': length = Length::t; break;
            default: return length;
            }
        }
        directive.append(p, size);
        p += size;
        return length;
    }

    bool signedInteger(const std::string& directive, Length length, va_list* args) {
        switch (length) {
        case Length::l: return append_one(m_out, m_errno, directive, va_arg(*args, long));
        case Length::ll:
        case Length::L: return append_one(m_out, m_errno, directive, va_arg(*args, long long));
        case Length::j: return append_one(m_out, m_errno, directive, va_arg(*args, intmax_t));
        case Length::z: return append_one(m_out, m_errno, directive, va_arg(*args, ssize_t));
        case Length::t: return append_one(m_out, m_errno, directive, va_arg(*args, ptrdiff_t));
        default: return append_one(m_out, m_errno, directive, va_arg(*args, int));
        }
    }

    bool unsignedInteger(const std::string& directive, Length length, va_list* args) {
        switch (length) {
        case Length::l: return append_one(m_out, m_errno, directive, va_arg(*args, unsigned long));
        case Length::ll:
        case Length::L: return append_one(m_out, m_errno, directive, va_arg(*args, unsigned long long));
        case Length::j: return append_one(m_out, m_errno, directive, va_arg(*args, uintmax_t));
        case Length::z: return append_one(m_out, m_errno, directive, va_arg(*args, size_t));
        case Length::t: return append_one(m_out, m_errno, directive, va_arg(*args, ptrdiff_t));
        default: return append_one(m_out, m_errno, directive, va_arg(*args, unsigned int));
        }
    }

    // A "%s" value, cut to the bound when longer. A precision limits what
    // is read of it: the text need not end within it. A cut value is
    // formatted without the precision, which would cut its marker off.
    bool text(const std::string& directive, const std::string& unprecise, size_t precision, bool precise,
              const char* value) {
        if (!value) return append_one(m_out, m_errno, directive, value);
        const size_t length = precise ? strnlen(value, precision) : std::strlen(value);
        if (length <= kLogValueBound) return append_one(m_out, m_errno, directive, value);
        return append_one(m_out, m_errno, unprecise, bounded_log_value(value, length).c_str());
    }

    std::string& m_out;
    int m_errno;
};

}  // namespace

// printf into a string: into a buffer on the stack, and only a text longer
// than it is formatted a second time. False when the formatting fails.
bool format_text(std::string& out, int savedErrno, const char* format, va_list args) {
    char small[1024];
    va_list first;
    va_copy(first, args);
    errno = savedErrno;  // a "%m" that glibc itself sees must show the caller's error
    int length = vsnprintf(small, sizeof small, format, first);
    va_end(first);
    if (length < 0) return false;
    if (static_cast<size_t>(length) < sizeof small) {
        out.append(small, static_cast<size_t>(length));
        return true;
    }
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    va_list fill;
    va_copy(fill, args);
    errno = savedErrno;
    int written = vsnprintf(buffer.data(), buffer.size(), format, fill);
    va_end(fill);
    if (written < 0) return false;
    out.append(buffer.data(), static_cast<size_t>(written));
    return true;
}

bool format_log_text(std::string& out, int savedErrno, const char* format, va_list args) {
    const size_t start = out.size();
    if (!format_text(out, savedErrno, format, args)) return false;
    // No value of a text within the bound can be past it: most messages end
    // here.
    if (out.size() - start <= kLogValueBound) return true;
    std::string walked;
    va_list copy;
    va_copy(copy, args);
    const int rc = FormatWalk(walked, savedErrno).run(format, &copy);
    va_end(copy);
    if (rc == -2) return false;
    // A conversion the walk does not know: the whole text is cut instead.
    if (rc == -1) walked = bounded_log_value(out.substr(start));
    out.replace(start, std::string::npos, walked);
    return true;
}
