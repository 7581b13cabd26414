// The check of the disk SPANIX copies onto.
#pragma once

// Waits until the drive holds a ready, formatted, empty and writable disk; leaves its
// capacity and free space in spanix.Job.
void CheckTargetDisk(char drive);
