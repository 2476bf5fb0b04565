# Assembles the API description from API_DIR/openapi.json (the frame: info, security, shared
# components) and one file per route family in API_DIR/paths/*.json, each holding "paths" and,
# when it needs them, "components". Writes the whole document to OUTPUT and, when CPP is given,
# a C++ source that carries it as a byte array.
#   cmake -DAPI_DIR=api -DOUTPUT=openapi.json [-DCPP=openapi_document.cpp] -P assemble_openapi.cmake
cmake_minimum_required(VERSION 3.25)

file(READ ${API_DIR}/openapi.json document)
file(GLOB parts ${API_DIR}/paths/*.json)
list(SORT parts)

# Adds every member of the object at the given keys of a part to the same place in the
# document; a member that is already there is a fault (two families claim the same name).
function(merge_members part_text part_name)
  set(keys ${ARGN})
  string(JSON count ERROR_VARIABLE absent LENGTH "${part_text}" ${keys})
  if(absent OR count EQUAL 0)
    return()
  endif()
  string(JSON present ERROR_VARIABLE missing LENGTH "${document}" ${keys})
  if(missing)
    string(JSON document SET "${document}" ${keys} "{}")
  endif()
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON name MEMBER "${part_text}" ${keys} ${index})
    string(JSON value GET "${part_text}" ${keys} "${name}")
    string(JSON existing ERROR_VARIABLE new_member GET "${document}" ${keys} "${name}")
    if(NOT new_member)
      message(FATAL_ERROR "${part_name}: ${keys} ${name} is described twice")
    endif()
    string(JSON document SET "${document}" ${keys} "${name}" "${value}")
  endforeach()
  set(document "${document}" PARENT_SCOPE)
endfunction()

foreach(part IN LISTS parts)
  file(READ ${part} text)
  get_filename_component(part_name ${part} NAME)
  # A path may be shared by two families (different methods): its operations are merged.
  string(JSON path_count ERROR_VARIABLE no_paths LENGTH "${text}" paths)
  if(NOT no_paths AND path_count GREATER 0)
    math(EXPR last "${path_count} - 1")
    foreach(index RANGE ${last})
      string(JSON path MEMBER "${text}" paths ${index})
      string(JSON existing ERROR_VARIABLE new_path GET "${document}" paths "${path}")
      if(new_path)
        string(JSON value GET "${text}" paths "${path}")
        string(JSON document SET "${document}" paths "${path}" "${value}")
      else()
        merge_members("${text}" ${part_name} paths "${path}")
      endif()
    endforeach()
  endif()
  foreach(section schemas responses parameters)
    merge_members("${text}" ${part_name} components ${section})
  endforeach()
endforeach()

file(WRITE ${OUTPUT}.tmp "${document}\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)

if(CPP)
  string(HEX "${document}" hex)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  file(WRITE ${CPP}.tmp
       "#include \"api/openapi_document.h\"\n\nnamespace store::api {\nnamespace {\n"
       "const unsigned char document[] = {${bytes}0};\n}  // namespace\n\n"
       "std::string_view openapiDocument() {\n"
       "  return std::string_view(reinterpret_cast<const char*>(document), ${size});\n}\n\n"
       "}  // namespace store::api\n")
  file(COPY_FILE ${CPP}.tmp ${CPP} ONLY_IF_DIFFERENT)
  file(REMOVE ${CPP}.tmp)
endif()
