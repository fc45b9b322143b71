// Loading and saving QUARVEX.TOP and QUARVEX.LIN in HomeDir, each read and written whole.
#pragma once

void LoadDataFiles();
void SaveDataFiles();

// For the sysop's tool: the lock that creating and saving hold, a plain read of both files
// as they are (no creation), and the crash-safe write of both. Failures end the program
// with the run-time error report at `place`.
void LockDataFiles(const char* place);
void UnlockDataFiles();
void ReadDataFiles(const char* place);
void WriteDataFiles(const char* place);
