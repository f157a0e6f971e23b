// command: the one input of the game. A GameCommand says what the player asks of the game in
// one frame: the movement keys and mouse buttons held, how far the pointer moved and how far
// the view turns (the look), and what happened since the last frame, in the order it happened (presses and releases,
// tool keys, the wheel, reload, colour keys). The game step (gameplay) takes one command per
// frame and nothing else from the input; a test, a replayed script or a bot drives the game
// by handing it commands of its own.
//
// The program makes its commands here: the in-game screen's callbacks and keys gather what
// happens (command_gather_*), and the main loop takes the frame's command (command_take),
// which reads the held states of the input layer (base/input) once.
//
// Main thread only; no locks. The gathering (per run) is emptied by every command_take.
#pragma once

#include <cstdint>

// What can happen in a frame besides holding keys and buttons.
enum CommandEventKind : uint8_t {
    COMMAND_PRESS = 0,     // value: MOUSE_LEFT, MOUSE_MIDDLE or MOUSE_RIGHT went down
    COMMAND_RELEASE,       // value: that button went up
    COMMAND_TOOL,          // value: TOOL_*, chosen by its key
    COMMAND_LAST_TOOL,     // back to the previous tool
    COMMAND_SCROLL,        // value: +1 wheel up, -1 wheel down
    COMMAND_RELOAD,
    COMMAND_PICK_COLOR,    // the colour-sample key
    COMMAND_PALETTE,       // value: PALETTE_* step of the block colour
    COMMAND_FOLLOW_EYE,    // look through the followed player's eyes, or stop
};

struct CommandEvent {
    uint8_t kind;   // CommandEventKind
    int8_t  value;
};

// More than a frame ever gathers; further events of the same frame are dropped.
constexpr int COMMAND_EVENTS_MAX = 32;

struct GameCommand {
    float        time = 0.0f;           // the clock of the frame
    uint8_t      keys = 0;              // INPUT_* bits of the movement keys held
    uint8_t      buttons = 0;           // BUTTON_PRIMARY: left held, BUTTON_SECONDARY: right held
    bool         keys_captured = false;  // the chat line takes the keyboard: no key moves the player
    float        look_x = 0.0f;         // pointer motion in pixels since the last command
    float        look_y = 0.0f;
    float        turn_yaw = 0.0f;       // a turn of the view in radians besides the pointer's
    float        turn_pitch = 0.0f;     // (a bot's look), as camera_look_turn takes it
    int          event_count = 0;
    CommandEvent events[COMMAND_EVENTS_MAX] = {};
};

// Appends an event (dropped when the command is full).
void command_add(GameCommand* command, CommandEventKind kind, int value);

// ---------------------------------------------------------------------------
// Gathering (the in-game screen's callbacks and keys)
// ---------------------------------------------------------------------------
// The pointer is at (x, y): the motion from its last position counts as look unless look is
// off (the exit question owns the cursor), which only records the position, so the first
// move afterwards does not jump.
void command_gather_pointer(double x, double y, bool look);
// The game takes the pointer (the cursor captured) while it is at (x, y): motion counts from
// there, not from wherever it was last seen before the game had it, so the first move turns
// the view by that move alone.
void command_gather_pointer_taken(double x, double y);
// The same when where the pointer is cannot be asked: its next position only records where
// it is.
void command_gather_pointer_unknown();
void command_gather(CommandEventKind kind, int value);

// The frame's command at clock now, and a fresh gathering. game_input: the current screen
// hands its input to the game (the in-game screen); otherwise the command holds nothing, as
// if every key and button were up, and what was gathered is dropped.
GameCommand command_take(bool game_input, float now);
