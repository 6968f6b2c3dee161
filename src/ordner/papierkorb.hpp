#pragma once
// Moving items to the user's trash following the freedesktop.org trash layout: the home trash,
// or the trash in the top directory of another file system, with an information file per item.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "grund/ergebnis.hpp"

namespace kelbo {

// An item given by its absolute path; its parent is made canonical, its own name is kept, so a
// symbolic link is trashed as the link. Failure: "Papierkorb: {}". A mount point, a folder with
// another disk below it, and a folder that holds the trash it would go to, are refused. A move
// to another file system copies, syncs the copy, and then removes only what it copied: what came
// meanwhile stays, and the item counts as failed. A name too long for the trash is shortened
// there; its information file keeps the whole path.
Ergebnis<void> papierkorb(const std::string& pfad);

// The item `name` in the directory open as `eltern`. The item is taken through the descriptor,
// never by its path again.
Ergebnis<void> papierkorb_unter(int eltern, const std::string& name);

// For tests: runs after an item was copied to another file system, before the original is
// removed; an empty function ends it. Not for concurrent use.
void papierkorb_nach_kopie(std::function<void()> haken);

// Mount points as /proc/mounts lists them (second field, octal escapes decoded).
std::vector<std::string> einhaengepunkte(std::string_view mounts);

// The longest mount point that contains `pfad` by whole components, "/" when none does.
std::string oberverzeichnis(const std::vector<std::string>& punkte, std::string_view pfad);

// ".Trash" and ".Trash-{uid}": the trash folders that the top directory of a disk may hold.
bool korbordner_name(std::string_view name);

// "Path=" of the information file: every byte but unreserved ones and "/" as %XX.
std::string trash_kodieren(std::string_view pfad);

}  // namespace kelbo
