# Writes the build settings of one test build of the application: its
# version, the stand-in's manifest and the base64 of the test key pair's
# public-key file.  -DIN -DOUT -DKEY -DVERSION -DENDPOINT -DDEV_URL
execute_process(COMMAND base64 -w0 ${KEY} OUTPUT_VARIABLE PELNOR_UPDATE_PUBKEY RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not read ${KEY}")
endif()
set(PELNOR_VERSION ${VERSION})
set(PELNOR_UPDATE_ENDPOINT ${ENDPOINT})
set(PELNOR_DEV_URL ${DEV_URL})
configure_file(${IN} ${OUT} @ONLY)
