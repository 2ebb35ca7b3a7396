# libdtengine-readers.so, the reader module: the Word, PowerPoint, OpenDocument and PDF
# readers and the document libraries behind them, which the engine opens on first use
# (reader_module.h), so that a process that only searches never loads them. Included by
# platform/dtengine/CMakeLists.txt; defines
#   dtengine_readers         the module, build/lib/libdtengine-readers.so
#   dtengine_readers_code    the same readers as a static library, for their tests and the
#                            benchmark (link it before dtengine_core, which has the encodings)
#   dtengine_walkers         the binary walkers alone, which need no library (the fuzz targets)
find_package(PkgConfig REQUIRED)
foreach(module gsf:libgsf-1 zip:libzip pugixml:pugixml poppler_cpp:poppler-cpp poppler_glib:poppler-glib)
  string(REPLACE ":" ";" pair ${module})
  list(GET pair 0 prefix)
  list(GET pair 1 package)
  if(NOT TARGET PkgConfig::dtengine_${prefix})
    pkg_check_modules(dtengine_${prefix} REQUIRED IMPORTED_TARGET ${package})
  endif()
endforeach()

set(DTENGINE_FORMATS_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(dtengine_walkers STATIC
  ${DTENGINE_FORMATS_DIR}/text_builder.cpp
  ${DTENGINE_FORMATS_DIR}/doc_text.cpp
  ${DTENGINE_FORMATS_DIR}/ppt_text.cpp
  ${DTENGINE_FORMATS_DIR}/property_set.cpp)
set(dtengine_reader_sources
  ${DTENGINE_FORMATS_DIR}/ole_file.cpp
  ${DTENGINE_FORMATS_DIR}/office_binary_readers.cpp
  ${DTENGINE_FORMATS_DIR}/zip_package.cpp
  ${DTENGINE_FORMATS_DIR}/ooxml_readers.cpp
  ${DTENGINE_FORMATS_DIR}/odf_reader.cpp
  ${DTENGINE_FORMATS_DIR}/pdf_text.cpp
  ${DTENGINE_FORMATS_DIR}/pdf_annotate.cpp)
set(dtengine_reader_libs
  PkgConfig::dtengine_gsf PkgConfig::dtengine_zip PkgConfig::dtengine_pugixml
  PkgConfig::dtengine_poppler_cpp PkgConfig::dtengine_poppler_glib)

add_library(dtengine_readers_code STATIC ${dtengine_reader_sources})
target_link_libraries(dtengine_readers_code PUBLIC dtengine_walkers ${dtengine_reader_libs})

# The module carries its own copy of the engine's few helpers it uses (the encodings) and
# exports one name.
add_library(dtengine_readers MODULE ${dtengine_reader_sources} ${DTENGINE_FORMATS_DIR}/module.cpp
            ${CMAKE_CURRENT_LIST_DIR}/../encoding.cpp)
target_link_libraries(dtengine_readers PRIVATE dtengine_walkers ${dtengine_reader_libs})
set_target_properties(dtengine_readers PROPERTIES OUTPUT_NAME dtengine-readers INSTALL_RPATH ""
                      LINK_DEPENDS ${DTENGINE_FORMATS_DIR}/exports.map)
target_link_options(dtengine_readers PRIVATE "-Wl,--version-script=${DTENGINE_FORMATS_DIR}/exports.map")
# Every name resolved when it is linked; not in sanitizer and fuzzing builds, whose runtime
# is the program's.
if(NOT KAVRA_SANITIZE AND NOT KAVRA_FUZZ)
  target_link_options(dtengine_readers PRIVATE "-Wl,--no-undefined")
endif()
