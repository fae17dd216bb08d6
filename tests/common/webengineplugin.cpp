// The web engine module, linked into a test of the windows as the program
// would load it.
#include <QtPlugin>

Q_IMPORT_PLUGIN(WebEngineModule)
