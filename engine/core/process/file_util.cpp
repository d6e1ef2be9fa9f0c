#include "file_util.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qxl/handle.h"

int read_whole_file(const std::string& path, std::string& out) {
    // Non-blocking, so that a FIFO in place of the file fails at the mapping
    // instead of waiting for a writer.
    QXL::QXLHandle fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.isValid()) return -1;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return -1;
    size_t size = static_cast<size_t>(st.st_size);
    void* data = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
    if (data == MAP_FAILED) return -1;
    out.assign(static_cast<const char*>(data), size);
    int saved = errno;
    munmap(data, size);
    errno = saved;
    return 0;
}
