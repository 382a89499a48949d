# Writes the site's service worker from its template: the version, a digest of
# the site's files, and the list of them (FILES: names in SITE, comma-separated).
#   cmake -DTEMPLATE= -DSITE= -DFILES= -DOUT= -P service_worker.cmake
string(REPLACE "," ";" FILES "${FILES}")
set(digests "")
set(list "")
foreach(file ${FILES})
  file(SHA256 ${SITE}/${file} digest)
  string(APPEND digests "${file} ${digest}\n")
  string(APPEND list "'${file}', ")
endforeach()
string(SHA256 version "${digests}")
string(SUBSTRING ${version} 0 16 VERSION)
string(REGEX REPLACE ", $" "" FILES "${list}")
configure_file(${TEMPLATE} ${OUT} @ONLY)
