// Loading and saving QUARVEX.TOP and QUARVEX.LIN in HomeDir, each read and written whole.
#pragma once

void LoadDataFiles();
void SaveDataFiles();
