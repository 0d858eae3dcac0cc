# The cassette unit's entry points for the page (web/cassette_exports.cpp): the signal of a
# tape made a block at a time, and recordings read into a tape.
set(bandix_page_cassette_exports
    _page_signal_new,_page_signal_tape,_page_signal_read,_page_signal_choose,_page_signal_start,
    _page_signal_samples,_page_signal_entry_count,_page_signal_entry_number,_page_signal_entry_start,
    _page_signal_floats,_page_signal_buffer,_page_signal_wav_header,_page_signal_wav_bytes,
    _page_signal_bytes,_page_signal_free,_page_read_new,_page_read_open,_page_read_step,
    _page_read_close,_page_read_format,_page_read_finish,_page_read_tape,_page_read_tape_size,
    _page_read_map,_page_read_map_size,_page_read_entry_count,_page_read_data_flags,
    _page_read_data_size,_page_read_free)
string(REPLACE ";" "" bandix_page_cassette_exports "${bandix_page_cassette_exports}")
target_sources(bandix PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cassette_exports.cpp)
# Small rather than fast where the page never waits on the speed: the signal is made a
# second ahead of what is played, and the tape of recordings once; the decoding keeps the
# build's own optimisation.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/cassette/encoder.cpp
                            ${CMAKE_SOURCE_DIR}/src/cassette/recovered.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/cassette_exports.cpp PROPERTIES COMPILE_OPTIONS -Oz)
target_link_libraries(bandix PRIVATE bandix_cassette)
# The run's flow, its messages, the console and the making of new files run once a run or
# once a file, never once a byte: made small too, so that the page keeps within its size.
# The listings, the reading of entries and the decoding keep the build's optimisation.
file(GLOB small_sources ${CMAKE_SOURCE_DIR}/src/driver/*.cpp ${CMAKE_SOURCE_DIR}/src/console/*.cpp
     ${CMAKE_SOURCE_DIR}/src/platform/new_file*.cpp)
set_source_files_properties(${small_sources} PROPERTIES COMPILE_OPTIONS -Oz)

# The program as the page runs it (included by CMakeLists.txt under Emscripten): a module
# that the page instantiates afresh for every run, from one compilation, since the run's
# state is the process's. The page hands it the compiled code itself and its own streams.
target_link_options(bandix PRIVATE
  -sMODULARIZE=1 -sEXPORT_NAME=createBandix
  -sENVIRONMENT=web
  # A run that waits for the page's keys is put aside and taken up again.
  -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=65536
  # The 62 MiB tape and its copy in the file system.
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=16777216 -sMAXIMUM_MEMORY=2147483648
  # exit() flushes the streams and tells the page the status.
  -sEXIT_RUNTIME=1
  -sFORCE_FILESYSTEM=1
  -sEXPORTED_RUNTIME_METHODS=FS,allocateUTF8
  -sEXPORTED_FUNCTIONS=_main,_malloc,_free,${bandix_page_cassette_exports}
  -sINCOMING_MODULE_JS_API=instantiateWasm,print,printErr,preRun,noInitialRun,nextKey,quit,onExit,stdin,stdout,stderr
  -sDYNAMIC_EXECUTION=0
  -sSUPPORT_LONGJMP=0
  -Wl,--gc-sections)
# The cassette's work never waits for a key: it is left as it is, not made to be put aside.
target_link_options(bandix PRIVATE
  "-sASYNCIFY_REMOVE=['page_*','*wav_*','*encode*','*Recovered*','*Decoder*','*map_region*']")
