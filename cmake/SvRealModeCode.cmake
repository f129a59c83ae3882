# Real-mode boot code from GNU as source, assembled at build time: the cross
# compiler's preprocessor takes the comments out, the host's `as --32` makes an
# ELF object (the PE object of the cross assembler pads its sections) and
# objcopy cuts the raw bytes, which SvEmbedBinary.cmake checks and pads.
find_program(SV_HOST_AS as REQUIRED)
find_program(SV_HOST_OBJCOPY objcopy REQUIRED)

# sv_assemble_real_mode(SOURCE OUTPUT) : OUTPUT is the raw binary of SOURCE.
function(sv_assemble_real_mode source output)
  get_filename_component(stem ${output} NAME_WE)
  get_filename_component(dir ${output} DIRECTORY)
  set(pre ${dir}/${stem}.s)
  set(obj ${dir}/${stem}.o)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_C_COMPILER} -E -P -x assembler-with-cpp ${source} -o ${pre}
    COMMAND ${SV_HOST_AS} --32 --fatal-warnings -o ${obj} ${pre}
    COMMAND ${SV_HOST_OBJCOPY} -O binary -j .text ${obj} ${output}
    DEPENDS ${source}
    COMMENT "Assembling ${stem}"
    VERBATIM)
endfunction()

# sv_embed_binary(INPUT SIZE PADDED HEADER NAME) : PADDED is INPUT padded with
# zeros to exactly SIZE bytes and HEADER declares it as the array NAME; the
# build fails when INPUT is longer than SIZE.
function(sv_embed_binary input size padded header name)
  add_custom_command(OUTPUT ${padded} ${header}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DSIZE=${size} -DPADDED=${padded}
            -DHEADER=${header} -DNAME=${name} -P ${CMAKE_SOURCE_DIR}/cmake/SvEmbedBinary.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/SvEmbedBinary.cmake
    COMMENT "Embedding ${name}"
    VERBATIM)
endfunction()
