#pragma once
// Renaming that never replaces what lies at the new name.
namespace kelbo {

// renameat2(RENAME_NOREPLACE); where the file system takes no rename flags (EINVAL, as FUSE file
// systems answer), a hard link and the removal of the old name, and where even that is refused
// (folders, file systems without links), a check of the new name and a plain rename. 0 or the
// error number; EEXIST when the new name is taken.
int ohne_ersetzen_umbenennen(int alt_ordner, const char* alt, int neu_ordner, const char* neu);

}  // namespace kelbo
