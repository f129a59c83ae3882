# The burner's CD and DVD images land in ${SV_TESTDATA}/burner; the ISO
# checker judges them with xorriso, isovfy, isoinfo, osirrox and 7z, and
# isoinfo shows the labels, the long names and a volume that ends where the
# stream did. Linked with the failing heap for the transfer buffer.
sv_add_gtest(${test_name} SOURCES ${src} LIBS mediacreator sv_testsupport sv_failing_heap
  LINK_OPTIONS ${SV_FAILING_HEAP_LINK_OPTIONS} PROVIDES burner_images)
sv_add_host_step(check_burner_iso
  COMMAND ${SV_PYTHON} ${CMAKE_SOURCE_DIR}/tools/check-iso-images.py ${SV_TESTDATA}/burner
  NEEDS burner_images)
sv_add_host_step(check_burner_labels
  COMMAND sh -c "fail() {
  echo \"$1\" >&2
  exit 1
}
for f in \"$1\"/cd.iso \"$1\"/dvd.iso
do
  d=$(isoinfo -d -i \"$f\") || fail \"$f: isoinfo -d failed\"
  echo \"$d\" | grep -qi '^Volume id: *BootVolume *$' || fail \"$f: volume id: $d\"
  echo \"$d\" | grep -qi '^Application id: *VEvUzuvir *$' || fail \"$f: application id: $d\"
  n=$(echo \"$d\" | sed -n 's/^Volume size is: *//p')
  test \"$((n * 2048))\" = \"$(stat -c %s \"$f\")\" || fail \"$f: volume of $n sectors\"
  isoinfo -l -R -i \"$f\" | grep -q 'Long File Name.dat' || fail \"$f: no Rock Ridge name\"
  isoinfo -l -J -i \"$f\" | grep -q 'Long File Name.dat' || fail \"$f: no Joliet name\"
done" labels ${SV_TESTDATA}/burner
  NEEDS burner_images)
