#include "image/imagetest.h"
