# Writes the build settings of one test build of the application: its
# version and the base64 of the test key pair's public-key file.
# -DIN -DOUT -DKEY -DPELNOR_VERSION -DPELNOR_UPDATE_ENDPOINT -DPELNOR_DEV_URL
execute_process(COMMAND base64 -w0 ${KEY} OUTPUT_VARIABLE PELNOR_UPDATE_PUBKEY RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not read ${KEY}")
endif()
configure_file(${IN} ${OUT} @ONLY)
