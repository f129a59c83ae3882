/* Prints ICU's simple case mappings of every UTF-16 code unit, one line per
 * unit: "UNIT UPPER LOWER" in hexadecimal, after a comment line naming the
 * Unicode version. Reference data for the case-table test. */
#include <stdio.h>

#include <unicode/uchar.h>
#include <unicode/uversion.h>

int main(void) {
  UVersionInfo version;
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_getUnicodeVersion(version);
  u_versionToString(version, text);
  printf("# ICU %s, Unicode %s\n", U_ICU_VERSION, text);
  for (UChar32 unit = 0; unit <= 0xFFFF; ++unit) {
    printf("%04X %04X %04X\n", (unsigned)unit, (unsigned)u_toupper(unit),
           (unsigned)u_tolower(unit));
  }
  return ferror(stdout) ? 1 : 0;
}
