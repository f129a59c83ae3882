# Reads the program's texts and dialogs from its resources, linked in. The
# media list is filled over scripted drives whose media are FAT images that
# mkfs.fat makes on the host first.
set(media_dir ${SV_TESTDATA}/medialist)
sv_add_host_step(make_medialist_images
  COMMAND sh -c "mkdir -p $0 && rm -f $0/*.img && mkfs.fat -C -F 16 $0/fat16.img 16384 >/dev/null && mkfs.fat -C -F 12 $0/floppy.img 1440 >/dev/null && truncate -s 8M $0/blank.img"
          ${media_dir}
  FIXTURE medialist_images)
sv_add_gtest(${test_name} SOURCES ${src} LIBS mediacreator sv_testsupport sv_program_resources
  NEEDS medialist_images)
target_compile_definitions(${test_name} PRIVATE "SV_MEDIALIST_DIR=\"Z:${media_dir}\"")
