#pragma once
// Dictionaries of documents and stylesheets kept in the shared heap.

#include <libxml/xmlstring.h>
#include <libxml/dict.h>

// Raises the owner count of a dictionary that is about to be shared between
// processes so far that no transformation can bring it to zero; the
// dictionary then lives as long as the shared heap. Call it before the
// dictionary is published, while no other process can reach it. Does
// nothing for a null dictionary, one already raised, or when libxml2 does
// not keep the count where this build expects it (logged once).
void pin_shared_dictionary(xmlDictPtr dict);
