// command: see command.h.
#include "game/command.h"

#include "base/input.h"
#include "game/chat.h"
#include "net/wire.h"  // INPUT_* and BUTTON_* bits

// ---------------------------------------------------------------------------
// State (per run): what the in-game screen gathered since the last command_take; the
// pointer's last position survives it.
// ---------------------------------------------------------------------------
static struct {
    GameCommand next;
    double      pointer_x = 0.0, pointer_y = 0.0;
    bool        pointer_known = false;  // false: the next position only records where it is
} gather;

void command_add(GameCommand* command, CommandEventKind kind, int value) {
    if (command->event_count >= COMMAND_EVENTS_MAX)
        return;
    command->events[command->event_count++] = {(uint8_t)kind, (int8_t)value};
}

void command_gather_pointer(double x, double y, bool look) {
    if (look && gather.pointer_known) {
        gather.next.look_x += (float)(x - gather.pointer_x);
        gather.next.look_y += (float)(y - gather.pointer_y);
    }
    gather.pointer_x = x;
    gather.pointer_y = y;
    gather.pointer_known = true;
}

void command_gather_pointer_taken(double x, double y) {
    gather.pointer_x = x;
    gather.pointer_y = y;
    gather.pointer_known = true;
}

void command_gather_pointer_unknown() { gather.pointer_known = false; }

void command_gather(CommandEventKind kind, int value) { command_add(&gather.next, kind, value); }

// The movement keys of the bindings, as the input-keys byte lays them out.
static uint8_t command_held_keys() {
    static const struct {
        int     binding;
        uint8_t bit;
    } KEYS[] = {
        {KEY_MOVE_FORWARD, INPUT_FORWARD}, {KEY_MOVE_BACKWARD, INPUT_BACKWARD}, {KEY_MOVE_LEFT, INPUT_LEFT},
        {KEY_MOVE_RIGHT, INPUT_RIGHT},     {KEY_JUMP, INPUT_JUMP},              {KEY_CROUCH, INPUT_CROUCH},
        {KEY_SNEAK, INPUT_SNEAK},          {KEY_SPRINT, INPUT_SPRINT},
    };
    uint8_t keys = 0;
    for (const auto& k : KEYS)
        if (input_keys[k.binding])
            keys |= k.bit;
    return keys;
}

GameCommand command_take(bool game_input, float now) {
    GameCommand command = game_input ? gather.next : GameCommand{};
    gather.next = GameCommand{};
    command.time = now;
    if (game_input) {
        command.keys = command_held_keys();
        command.buttons = (uint8_t)(((input_mouse_held & UI_MOUSE_LEFT) ? BUTTON_PRIMARY : 0) |
                                    ((input_mouse_held & UI_MOUSE_RIGHT) ? BUTTON_SECONDARY : 0));
        command.keys_captured = chat_mode != CHAT_CLOSED;
    }
    return command;
}
