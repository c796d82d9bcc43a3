# quill_build_time(<variable> <commit>): the build time the build information reports, ISO 8601
# UTC ending in Z. SOURCE_DATE_EPOCH fixes it (reproducible builds). Otherwise it is the time
# this build tree was first configured at `commit`, kept in the cache: configuring again with
# nothing changed must leave every generated file as it was, or every start of the run command
# (which configures) would rebuild and relink what reports the time.
function(quill_build_time variable commit)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    string(TIMESTAMP time "%Y-%m-%dT%H:%M:%SZ" UTC)
  elseif(DEFINED CACHE{QUILL_CONFIGURED_TIME} AND "$CACHE{QUILL_CONFIGURED_COMMIT}" STREQUAL commit)
    set(time "$CACHE{QUILL_CONFIGURED_TIME}")
  else()
    string(TIMESTAMP time "%Y-%m-%dT%H:%M:%SZ" UTC)
    set(QUILL_CONFIGURED_TIME "${time}" CACHE INTERNAL "Time the build tree was configured at QUILL_CONFIGURED_COMMIT")
    set(QUILL_CONFIGURED_COMMIT "${commit}" CACHE INTERNAL "Commit the build tree was configured at")
  endif()
  set(${variable} "${time}" PARENT_SCOPE)
endfunction()
