# Code that runs on the device: no C++ runtime at run time.
function(jelk_device_code target)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables)
endfunction()
