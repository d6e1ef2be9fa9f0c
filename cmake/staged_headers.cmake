# A library whose headers live in a folder that also holds headers of other
# layers publishes links to its own headers instead of the folder:
# qxcp_stage_headers(<root> <subdir> <source dir> <header>...) makes
# <root>/<subdir>/<header> a link to <source dir>/<header>, and <root> is
# the include root to publish. A root holds only its links, so neither a
# header left out nor "<subdir>/../x.h" reaches the rest of the folder.
# Runs at configure time; the links are made afresh each time.
function(qxcp_stage_headers root subdir source)
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${subdir})
  foreach(header ${ARGN})
    file(CREATE_LINK ${source}/${header} ${root}/${subdir}/${header} SYMBOLIC)
  endforeach()
endfunction()
