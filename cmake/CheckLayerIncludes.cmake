# Refuses an #include that reaches up the layers of the tool.
#
#   cmake -DROOT=<source tree> -DLAYERS=a,b,c [-DISOLATED=d] [-DSTAMP=<file>]
#         -P CheckLayerIncludes.cmake
#
# LAYERS are folders below ROOT, lowest layer first. A source file of a layer may include
# its own folder's headers and those of the layers below it, nothing else of ours. Each
# library exports only its own folder, so an upward include by name does not compile
# anyway; this check also catches the forms the compiler would accept, a path such as
# "../app/lumora.h", and names the layer the header belongs to.
# ISOLATED folders (the device simulator) include only their own files, and no layer may
# include theirs. A path to a file of the tree outside these folders (tests, benchmarks)
# is refused as well; the files of other folders are not checked. A folder that lies
# inside another one (app/shell inside app) is a layer of its own.
# On success the script touches STAMP, when given; on a refusal it fails with one line
# per offending include.
cmake_minimum_required(VERSION 3.16)

foreach(var ROOT LAYERS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckLayerIncludes: ${var} is not set")
  endif()
endforeach()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)
string(REPLACE "," ";" layers "${LAYERS}")
string(REPLACE "," ";" isolated "${ISOLATED}")

# The checked folders; the layers have ranks 0..n-1, lowest first.
set(folders ${layers} ${isolated})
set(rank 0)
foreach(folder ${layers})
  set(rank_of_${folder} ${rank})
  math(EXPR rank "${rank} + 1")
endforeach()

# The folder (of `folders`) that holds a path below ROOT: the longest that matches.
function(folder_of path out)
  file(RELATIVE_PATH rel "${ROOT}" "${path}")
  set(best "")
  set(best_length 0)
  foreach(folder ${folders})
    string(LENGTH "${folder}" length)
    string(FIND "${rel}" "${folder}/" at)
    if(at EQUAL 0 AND length GREATER best_length)
      set(best "${folder}")
      set(best_length ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# Whether a file of `from` may include a file of `to` ("" is a file outside all folders).
function(may_include from to out)
  if(to STREQUAL from)
    set(${out} TRUE PARENT_SCOPE)
  elseif(DEFINED rank_of_${from} AND DEFINED rank_of_${to})
    if(rank_of_${to} LESS rank_of_${from})
      set(${out} TRUE PARENT_SCOPE)
    else()
      set(${out} FALSE PARENT_SCOPE)
    endif()
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The files to check and, for every header name, the folders that hold one by that name.
set(checked "")
foreach(folder ${folders})
  file(GLOB_RECURSE files "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.hpp"
       "${ROOT}/${folder}/*.cpp")
  foreach(file ${files})
    folder_of("${file}" owner)
    if(NOT owner STREQUAL folder)
      continue() # counted with the inner folder (app/shell inside app)
    endif()
    get_filename_component(name "${file}" NAME)
    if(name MATCHES "\\.h(pp)?$")
      list(APPEND holders_of_${name} "${folder}")
    endif()
    list(APPEND checked "${file}")
  endforeach()
endforeach()

set(refusals "")
foreach(file ${checked})
  folder_of("${file}" from)
  get_filename_component(dir "${file}" DIRECTORY)
  file(RELATIVE_PATH shown "${ROOT}" "${file}")
  file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" name "${line}")
    set(reason "")
    if(name MATCHES "/")
      # A path: beside the including file or from the top of the tree; a file outside
      # the tree (system, Qt) is not ours.
      set(target "")
      foreach(base "${dir}" "${ROOT}")
        get_filename_component(candidate "${name}" ABSOLUTE BASE_DIR "${base}")
        if(target STREQUAL "" AND EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
          set(target "${candidate}")
        endif()
      endforeach()
      if(NOT target STREQUAL "")
        string(FIND "${target}" "${ROOT}/" at)
        if(at EQUAL 0)
          folder_of("${target}" to)
          may_include("${from}" "${to}" allowed)
          if(to STREQUAL "")
            get_filename_component(to "${target}" DIRECTORY)
            file(RELATIVE_PATH to "${ROOT}" "${to}")
          endif()
          if(NOT allowed)
            set(reason "${to}/")
          endif()
        endif()
      endif()
    elseif(NOT EXISTS "${dir}/${name}" AND DEFINED holders_of_${name})
      # A name: found if a folder the file may include holds it; refused if only
      # folders it may not include do.
      set(found FALSE)
      set(denied "")
      foreach(holder ${holders_of_${name}})
        may_include("${from}" "${holder}" allowed)
        if(allowed)
          set(found TRUE)
        else()
          list(APPEND denied "${holder}/")
        endif()
      endforeach()
      if(NOT found)
        string(REPLACE ";" ", " reason "${denied}")
      endif()
    endif()
    if(NOT reason STREQUAL "")
      # Where the line stands, for the message.
      file(READ "${file}" content)
      string(FIND "${content}" "${line}" at)
      string(SUBSTRING "${content}" 0 ${at} before)
      string(REGEX MATCHALL "\n" breaks "${before}")
      list(LENGTH breaks number)
      math(EXPR number "${number} + 1")
      if(from IN_LIST isolated)
        set(rule "${from}/ includes only its own files")
      else()
        set(rule "${from}/ may include only from itself and the layers below it")
      endif()
      list(APPEND refusals "${shown}:${number}: \"${name}\" is in ${reason} - ${rule}")
    endif()
  endforeach()
endforeach()

if(refusals)
  # One unwrapped line each, so that editors can jump to them.
  foreach(refusal ${refusals})
    message("${refusal}")
  endforeach()
  list(LENGTH refusals count)
  string(REPLACE "," ", " order "${LAYERS}")
  message(FATAL_ERROR "${count} include(s) reach up the layers (lowest first: ${order})")
endif()
if(DEFINED STAMP AND NOT STAMP STREQUAL "")
  file(TOUCH "${STAMP}")
endif()
