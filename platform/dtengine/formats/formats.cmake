# Word, PowerPoint and PDF in the engine. Included by platform/dtengine/CMakeLists.txt (and
# by the format tests): sets DTENGINE_FORMAT_SOURCES and DTENGINE_FORMAT_LIBS.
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
# The binary walkers need no library: the fuzz targets build them alone.
set(DTENGINE_WALKER_SOURCES
  ${DTENGINE_FORMATS_DIR}/text_builder.cpp
  ${DTENGINE_FORMATS_DIR}/doc_text.cpp
  ${DTENGINE_FORMATS_DIR}/ppt_text.cpp
  ${DTENGINE_FORMATS_DIR}/property_set.cpp)
set(DTENGINE_FORMAT_SOURCES
  ${DTENGINE_WALKER_SOURCES}
  ${DTENGINE_FORMATS_DIR}/ole_file.cpp
  ${DTENGINE_FORMATS_DIR}/office_binary_readers.cpp
  ${DTENGINE_FORMATS_DIR}/ooxml_readers.cpp
  ${DTENGINE_FORMATS_DIR}/pdf_text.cpp
  ${DTENGINE_FORMATS_DIR}/pdf_hits.cpp)
set(DTENGINE_FORMAT_LIBS
  PkgConfig::dtengine_gsf PkgConfig::dtengine_zip PkgConfig::dtengine_pugixml
  PkgConfig::dtengine_poppler_cpp PkgConfig::dtengine_poppler_glib)
