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
  -sEXPORTED_FUNCTIONS=_main,_malloc
  -sINCOMING_MODULE_JS_API=instantiateWasm,print,printErr,preRun,noInitialRun,nextKey,quit,onExit,stdin,stdout,stderr
  -sDYNAMIC_EXECUTION=0
  -sSUPPORT_LONGJMP=0
  -Wl,--gc-sections)
