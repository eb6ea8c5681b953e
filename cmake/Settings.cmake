# Turns the build settings into orva_settings.h, checking their form first.
if(NOT TargetVendorId MATCHES "^0[xX][0-9a-fA-F]+$" AND NOT TargetVendorId MATCHES "^[0-9]+$")
  message(FATAL_ERROR "TargetVendorId must be a number such as 0x0416, not '${TargetVendorId}'")
endif()
math(EXPR ORVA_VID_VALUE "${TargetVendorId}" OUTPUT_FORMAT HEXADECIMAL)
if(ORVA_VID_VALUE GREATER 65535)
  message(FATAL_ERROR "TargetVendorId must fit in 16 bits, not '${TargetVendorId}'")
endif()

# The horn's USB product ID: the same on every horn, whatever vendor ID a
# build is made for.
set(ORVA_PID_VALUE 0xFF21)

function(orva_bytes_of name out)
  set(hex "${${name}}")
  string(LENGTH "${hex}" digits)
  if(NOT hex MATCHES "^[0-9a-fA-F]+$" OR NOT digits EQUAL 8)
    message(FATAL_ERROR "${name} must be exactly 8 hexadecimal digits (4 bytes, byte 0 first), not '${hex}'")
  endif()
  set(list "")
  foreach(i 0 2 4 6)
    string(SUBSTRING "${hex}" ${i} 2 b)
    list(APPEND list "0x${b}")
  endforeach()
  string(JOIN ", " joined ${list})
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

orva_bytes_of(CommandKey ORVA_COMMAND_KEY_BYTES)
orva_bytes_of(ReplySignature ORVA_REPLY_SIGNATURE_BYTES)

# The service key goes into the program only as its SHA-256 digest.
if(ServiceKeySha256)
  set(digest "${ServiceKeySha256}")
  string(LENGTH "${digest}" digits)
  if(NOT digest MATCHES "^[0-9a-fA-F]+$" OR NOT digits EQUAL 64)
    message(FATAL_ERROR "ServiceKeySha256 must be 64 hexadecimal digits")
  endif()
else()
  string(SHA256 digest "${ServiceKey}")
endif()
set(list "")
foreach(i RANGE 0 62 2)
  string(SUBSTRING "${digest}" ${i} 2 b)
  list(APPEND list "0x${b}")
endforeach()
string(JOIN ", " ORVA_SERVICE_KEY_DIGEST_BYTES ${list})

configure_file(${CMAKE_CURRENT_LIST_DIR}/orva_settings.h.in ${CMAKE_BINARY_DIR}/generated/orva_settings.h @ONLY)
