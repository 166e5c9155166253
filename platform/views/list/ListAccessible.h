// What assistive technology reads of the report list: a table whose rows
// and columns are the list's, whose cells name their text and their column
// header, with the selection and the focused cell. Cells are described on
// demand: only the last few asked for are kept, and none outlive a Clear.
#pragma once

namespace views {

class ListWidget;

// Makes Qt describe every report list this way. Qt forgets the factories
// with the application object; installing again is harmless.
void InstallListAccessible();

// The number among the table's children of the cell at `row`, `column`:
// the column headers come first, then the cells row by row.
int ListAccessibleChild(const ListWidget& list, int row, int column);

}  // namespace views
