/*
 * Forward-declares the main window class so other files can name it.
 */
#pragma once
class lumora;
