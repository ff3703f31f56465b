# Makes the files the Debian package of qvpatch has beside the binary, in
# the forms Debian wants (cmake -P, at build time):
#   qvpatch.1.gz   the man page, gzip -9n
#   copyright      machine-readable (DEP-5): the MIT licence, and xxHash's
#                  BSD licence, as qvpatch compiles xxhash.h in
#   changelog.gz   CHANGELOG.md as a Debian changelog, the top entry dated
#                  with the build's day (SOURCE_DATE_EPOCH when set)
# Inputs: QV_SOURCE_DIR, QV_OUT, QV_VERSION, QV_MAINTAINER, QV_XXHASH_HEADER.
# A file is written only when its bytes change.

function(qv_write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()

function(qv_gzip source target)
  execute_process(COMMAND gzip -9n -c ${source} OUTPUT_FILE ${target}.new
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip of ${source} failed")
  endif()
  file(COPY_FILE ${target}.new ${target} ONLY_IF_DIFFERENT)
  file(REMOVE ${target}.new)
endfunction()

# Words of text in lines of at most 80 columns, the first after first_prefix,
# the rest after prefix.
function(qv_wrap out text first_prefix prefix)
  string(STRIP "${text}" text)
  string(REGEX REPLACE "[ \n]+" ";" words "${text}")
  set(result "")
  set(line "${first_prefix}")
  set(fresh TRUE)
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(NOT fresh AND length GREATER 80)
      string(APPEND result "${line}\n")
      set(line "${prefix}${word}")
    elseif(fresh)
      set(line "${line}${word}")
    else()
      set(line "${line} ${word}")
    endif()
    set(fresh FALSE)
  endforeach()
  set(${out} "${result}${line}\n" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${QV_OUT})
qv_gzip(${QV_SOURCE_DIR}/cli/qvpatch.1 ${QV_OUT}/qvpatch.1.gz)

# copyright: the licence's paragraphs after its copyright line, and
# xxhash.h's licence from its opening comment.
file(READ ${QV_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" ignored "${licence}")
set(holders "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]+\n\n" "" terms "${licence}")
file(STRINGS ${QV_XXHASH_HEADER} xxhash_comment LIMIT_COUNT 40)
set(xxhash_holders "")
set(xxhash_terms "")
set(in_terms FALSE)
foreach(line IN LISTS xxhash_comment)
  if(line MATCHES "^ \\* Copyright \\(C\\) (.+)$")
    set(xxhash_holders "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^ \\* Redistribution and use")
    set(in_terms TRUE)
  elseif(line MATCHES "^ \\* You can contact")
    break()
  endif()
  if(in_terms)
    string(REGEX REPLACE "^ \\*( |$)" "" line "${line}")
    string(APPEND xxhash_terms "${line}\n")
  endif()
endforeach()
if(holders STREQUAL "" OR xxhash_holders STREQUAL "" OR xxhash_terms STREQUAL "")
  message(FATAL_ERROR "LICENSE or ${QV_XXHASH_HEADER} is not as expected")
endif()
# DEP-5 continuation lines: a space before each, " ." for a blank one.
function(qv_dep5_text out text)
  string(STRIP "${text}" text)
  string(REGEX REPLACE "\n" "\n " text " ${text}")
  string(REGEX REPLACE "\n +\n" "\n .\n" text "${text}")
  string(REGEX REPLACE "\n +\n" "\n .\n" text "${text}")
  string(REGEX REPLACE " +\n" "\n" text "${text}\n")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
qv_dep5_text(terms "${terms}")
qv_dep5_text(xxhash_terms "${xxhash_terms}")
qv_write_if_changed(${QV_OUT}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Quorvantis
Upstream-Contact: ${QV_MAINTAINER}

Files: *
Copyright: ${holders}
License: Expat

Files: xxhash.h
Copyright: ${xxhash_holders}
License: BSD-2-clause
Comment: xxHash's header is compiled into qvpatch for the undo record's hash.

License: Expat
${terms}
License: BSD-2-clause
${xxhash_terms}")

# changelog: one Debian entry for each "## VERSION (DATE)" of CHANGELOG.md,
# its sections as "  * Section:" with the items below them.
string(TIMESTAMP build_time "%a, %d %b %Y %H:%M:%S +0000" UTC)
# Its lines as a list: a ';' of the text is held as a character that cannot
# occur in it until the entries are written.
file(READ ${QV_SOURCE_DIR}/CHANGELOG.md text)
string(ASCII 1 semicolon)
string(REPLACE ";" "${semicolon}" text "${text}")
string(REGEX REPLACE "\n$" "" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(entries "")
set(entry "")
set(paragraph "")
set(paragraph_prefix "")
set(stamp "")
# One more empty line ends the last paragraph and entry.
list(APPEND lines "" "## end")
foreach(line IN LISTS lines)
  if(line MATCHES "^(##|###|- )" OR line STREQUAL "")
    if(NOT paragraph STREQUAL "" AND NOT stamp STREQUAL "")
      string(REPLACE "`" "" paragraph "${paragraph}")  # plain text, not Markdown
      string(REGEX REPLACE "[^ ]" " " hanging "${paragraph_prefix}")
      qv_wrap(wrapped "${paragraph}" "${paragraph_prefix}" "${hanging}")
      string(APPEND entry "${wrapped}")
    endif()
    set(paragraph "")
  endif()
  if(line MATCHES "^## ")
    if(NOT stamp STREQUAL "")
      string(APPEND entries "${entry}\n -- ${QV_MAINTAINER}  ${stamp}\n\n")
    endif()
    set(stamp "")
    if(line MATCHES "^## ([^ ]+) \\((unreleased|[0-9]+-[0-9]+-[0-9]+)\\)$")
      set(version "${CMAKE_MATCH_1}")
      set(day "${CMAKE_MATCH_2}")
      if(day STREQUAL "unreleased")
        set(stamp "${build_time}")
      else()
        execute_process(COMMAND date -u -R -d "${day}" OUTPUT_VARIABLE stamp
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
      endif()
      set(entry "qvpatch (${version}) unstable; urgency=medium\n\n")
    elseif(NOT line STREQUAL "## end")
      message(FATAL_ERROR "CHANGELOG.md: '${line}' is not '## VERSION (YYYY-MM-DD or unreleased)'")
    endif()
  elseif(line MATCHES "^### (.+)$")
    set(paragraph "${CMAKE_MATCH_1}:")
    set(paragraph_prefix "  * ")
  elseif(line MATCHES "^- (.+)$")
    set(paragraph "${CMAKE_MATCH_1}")
    set(paragraph_prefix "    - ")
  elseif(NOT line STREQUAL "" AND NOT stamp STREQUAL "")
    if(paragraph STREQUAL "")
      set(paragraph_prefix "  * ")
    endif()
    string(STRIP "${line}" line)
    string(APPEND paragraph " ${line}")
  endif()
endforeach()
if(entries STREQUAL "")
  message(FATAL_ERROR "CHANGELOG.md has no '## VERSION (...)' entry")
endif()
if(NOT entries MATCHES "^qvpatch \\(${QV_VERSION}\\) ")
  message(FATAL_ERROR "CHANGELOG.md's top entry is not version ${QV_VERSION}")
endif()
string(REGEX REPLACE "\n\n$" "\n" entries "${entries}")
string(REPLACE "${semicolon}" ";" entries "${entries}")
qv_write_if_changed(${QV_OUT}/changelog "${entries}")
qv_gzip(${QV_OUT}/changelog ${QV_OUT}/changelog.gz)
