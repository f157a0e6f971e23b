// wiring: every hook of the program, installed in one place.
//
// A module offers a hook only where it must make something happen in a module it may not
// depend on: the core library cannot link the graphics library (the browser, the in-game
// keys, the window, the renderer's GPU memory), and a core folder may not include one
// beside or above it (the network calling the handlers or the chunk queues). This module
// fills every such slot with the program's own behaviour; each slot's contract is written
// where it is declared.
//
// The game's side of the network lives in the core (game/game_wiring), so that tests
// without a window install the same hooks; this module adds what lies above it.
//
// Main thread only. Tests that want the program's behaviour call wiring_install as main
// does; tests of a single module install their own hooks instead.
#pragma once

// Creates the network host and registers the packet handlers and the map transfer with it
// (game_wiring_install, with the browser and the chunk meshing), then installs every other
// hook. Call once at start-up, before any other subsystem starts; the modules' init
// functions keep what was installed. Returns false when the network host could not be
// created (every hook is installed regardless).
bool wiring_install();
