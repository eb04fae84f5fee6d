# What app/ reaches of playback's headers: playback.h, and none of the
# others. Each probe is one file that includes one header, built as app/'s
# own code (linked to its library): playback.h's builds; every other
# header is not found.
# cmake -DBUILD_DIR=... -DHEADERS=playback.h;session.h;... -P playback_face_test.cmake
set(failed FALSE)
foreach(header IN LISTS HEADERS)
  string(MAKE_C_IDENTIFIER ${header} id)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target playback_face_${id}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REPLACE "." "\\." pattern ${header})
  if(header STREQUAL "playback.h")
    if(NOT rc EQUAL 0)
      message(SEVERE_ERROR "app/ cannot build with playback.h:\n${out}")
      set(failed TRUE)
    endif()
  elseif(rc EQUAL 0)
    message(SEVERE_ERROR "app/ reaches playback's own ${header}")
    set(failed TRUE)
  elseif(NOT out MATCHES "(${pattern}: No such file|'${pattern}' file not found)")
    message(SEVERE_ERROR "the probe of ${header} failed for another reason:\n${out}")
    set(failed TRUE)
  else()
    message(STATUS "${header}: out of app/'s reach")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "app/ reaches more of playback than playback.h")
endif()
