# Runs the demo host on its built-in scene into a scratch folder and checks
# that it succeeded, reported every stage and wrote every image.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${DEMO} --lib-dir ${LIBRARY_DIR} --out ${OUT}
  RESULT_VARIABLE rc OUTPUT_VARIABLE report ERROR_VARIABLE errors)
message("${report}${errors}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "demo_host exited with ${rc}")
endif()
foreach(stage "speaker_detection_handle_frame" "regionCumulativeDistribution" "adapthisteq"
        "combine_results" "CC_AgeBoundaries" "get_cc_features" "bit for bit: yes"
        "compute_shape_contexts_CPU" "print_normalized_cc")
  string(FIND "${report}" "${stage}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the report lacks '${stage}'")
  endif()
endforeach()
foreach(image frame_0 frame_5 motion equalised binarised merged labels components)
  file(SIZE ${OUT}/${image}.pgm bytes)
  if(bytes LESS 100)
    message(FATAL_ERROR "${image}.pgm is missing or empty")
  endif()
endforeach()
