#!/usr/bin/env python3
"""Reference trajectories for the movement tests, worked out from the movement rules alone.

Reads one scenario as JSON on stdin and prints one line per step:
  px py pz ex ey ez vx vy vz airborne in_water events crouched
with the nine floats as the hex of their 32-bit patterns (game coordinates). Every
arithmetic result is rounded to a 32-bit float, as the rules ask.

Scenario: {"boxes": [[x0, y0, z0, x1, y1, z1], ...]}   solid map cells (inclusive, map coords)
          "start": {"position": [..], "velocity": [..], "facing": [..], "airborne": 0/1,
                    "in_water": 0/1, "crouch": 0/1}       game coordinates
          "t0": first clock value, "steps": [{"keys": bits 0-3, "crouch": 0/1, "jump": 0/1,
                    "sneak": 0/1, "sprint": 0/1}, ...]}
Each step first applies the control rules (keys, crouch or stand up, jump request), then
one movement step at now = t0 + i / 60.
"""
import json
import math
import struct
import sys


def F(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def bits(x):
    return '%08x' % struct.unpack('<I', struct.pack('<f', x))[0]


FORWARD, BACKWARD, LEFT, RIGHT, JUMP, CROUCH, SNEAK, SPRINT = (1 << i for i in range(8))
EV_JUMP, EV_WATERJUMP, EV_LAND, EV_WATERLAND, EV_FALLHURT, EV_FOOTSTEP, EV_WADE, EV_CLIMB, EV_STRIDE = (
    1 << i for i in range(9))

scenario = json.load(sys.stdin)
boxes = scenario['boxes']


def solid(x, y, z):
    if z >= 63:  # the bottom layer of an empty map is always there
        return True
    for b in boxes:
        if b[0] <= x <= b[3] and b[1] <= y <= b[4] and b[2] <= z <= b[5]:
            return True
    return False


def clip(x, y, z):
    # outside the map sideways: blocked; above the top: free; the water layer tested one up
    if not (0.0 <= x < 512.0 and 0.0 <= y < 512.0):
        return True
    if z < 0.0:
        return False
    k = int(z)
    if k == 63:
        k = 62
    if k >= 64:
        return True
    return solid(int(x), int(y), k)


ACC = {  # straight, diagonal
    'air': (F(0.0016666668), F(0.0011785114)),
    'crouch': (F(0.0050000004), F(0.003535534)),
    'slow': (F(0.008333334), F(0.0058925566)),
    'sprint': (F(0.021666666), F(0.015320647)),
    'walk': (F(0.016666668), F(0.011785113)),
}

st = scenario['start']
P = {
    'pos': [F(v) for v in st['position']],
    'eye': [F(v) for v in st['position']],
    'vel': [F(v) for v in st['velocity']],
    'facing': [F(v) for v in st['facing']],
    'airborne': st.get('airborne', 0),
    'in_water': st.get('in_water', 0),
    'keys': CROUCH if st.get('crouch') else 0,
    'jump_request': 0,
    'last_climb': F(0.0),
    'last_footstep': F(0.0),
    'stride': F(0.0),
}


def four_corners_free(x, y, z):
    h = F(0.45)
    return not (clip(F(x - h), F(y - h), z) or clip(F(x - h), F(y + h), z) or
                clip(F(x + h), F(y - h), z) or clip(F(x + h), F(y + h), z))


def stand_up():
    # map coordinates: (x, z, 63 - y)
    x, y, z = P['pos'][0], P['pos'][2], F(63.0 - P['pos'][1])
    if P['airborne'] and four_corners_free(x, y, F(z + F(2.25))):
        return True
    if four_corners_free(x, y, F(z - F(1.35))):
        z2 = F(z - F(0.9))
        ez = F(F(63.0 - P['eye'][1]) - F(0.9))
        P['pos'][1] = F(63.0 - z2)
        P['eye'][1] = F(63.0 - ez)
        return True
    return False


def control(step):
    keys = (P['keys'] & 0xF0) | (step.get('keys', 0) & 0x0F)
    P['keys'] = keys
    crouched = bool(keys & CROUCH)
    if step.get('crouch') and not crouched:
        if not P['airborne']:
            P['pos'][1] = F(P['pos'][1] - F(0.9))
            P['eye'][1] = F(P['eye'][1] - F(0.9))
        P['keys'] |= CROUCH
    elif not step.get('crouch') and crouched:
        if stand_up():
            P['keys'] &= ~CROUCH
    P['keys'] &= ~(JUMP | SNEAK | SPRINT)
    if step.get('jump'):
        P['keys'] |= JUMP
    if step.get('sneak'):
        P['keys'] |= SNEAK
    if step.get('sprint'):
        P['keys'] |= SPRINT
    if step.get('jump') and not P['airborne']:
        P['jump_request'] = 1


def blocked_side(axis_x, a, b0, b1, nz, h, lowest):
    while h >= lowest:
        z = F(nz + h)
        if axis_x:
            if clip(a, b0, z) or clip(a, b1, z):
                return True
        else:
            if clip(b0, a, z) or clip(b1, a, z):
                return True
        h = F(h - F(0.9))
    return False


def move(now):
    ev = 0
    gp, gv, gf = P['pos'], P['vel'], P['facing']
    x, y, z = gp[0], gp[2], F(63.0 - gp[1])
    vx, vy, vz = gv[0], gv[2], F(-gv[1])
    fx, fy, fz = gf[0], gf[2], F(-gf[1])
    keys = P['keys']
    crouch = bool(keys & CROUCH)
    sprint = bool(keys & SPRINT)
    if P['jump_request']:
        ev |= EV_WATERJUMP if P['in_water'] else EV_JUMP
        P['jump_request'] = 0
        vz = F(-0.36)
    diag = bool(keys & (FORWARD | BACKWARD)) and bool(keys & (LEFT | RIGHT))
    if P['airborne']:
        row = 'air'
    elif crouch:
        row = 'crouch'
    elif keys & SNEAK:
        row = 'slow'
    elif sprint:
        row = 'sprint'
    else:
        row = 'walk'
    f = ACC[row][1 if diag else 0]
    if keys & FORWARD:
        vx = F(vx + F(fx * f))
        vy = F(vy + F(fy * f))
    elif keys & BACKWARD:
        vx = F(vx - F(fx * f))
        vy = F(vy - F(fy * f))
    length = F(math.sqrt(F(F(fx * fx) + F(fy * fy))))
    if keys & LEFT:
        vx = F(vx + F(f * F(fy / length)))
        vy = F(vy + F(f * F(-fx / length)))
    elif keys & RIGHT:
        vx = F(vx + F(f * F(-fy / length)))
        vy = F(vy + F(f * F(fx / length)))
    vz = F(F(vz + F(0.016666668)) / F(1.0166667))
    fall = vz
    drag = F(1.1) if P['in_water'] else (F(1.0166667) if P['airborne'] else F(1.0666667))
    vx = F(vx / drag)
    vy = F(vy / drag)

    K = F(0.53333336)
    nx = F(x + F(vx * K))
    ny = F(y + F(vy * K))
    offset, m = (F(0.45), F(0.9)) if crouch else (F(0.9), F(1.35))
    nz = F(z + offset)
    climbed = False
    can_climb = (not crouch) and fz < F(0.5) and not sprint
    hw = F(0.45)
    s = -hw if vx < 0 else hw
    if not blocked_side(True, F(nx + s), F(y - hw), F(y + hw), nz, m, F(-1.36)):
        x = nx
    elif can_climb and not blocked_side(True, F(nx + s), F(y - hw), F(y + hw), nz, F(0.35), F(-2.36)):
        x = nx
        climbed = True
    else:
        vx = F(0.0)
    s = -hw if vy < 0 else hw
    if not blocked_side(False, F(ny + s), F(x - hw), F(x + hw), nz, m, F(-1.36)):
        y = ny
    elif climbed:
        pass
    elif can_climb and not blocked_side(False, F(ny + s), F(x - hw), F(x + hw), nz, F(0.35), F(-2.36)):
        y = ny
        climbed = True
    else:
        vy = F(0.0)

    if climbed:
        vx = F(vx * 0.5)
        vy = F(vy * 0.5)
        P['last_climb'] = now
        nz = F(nz - 1.0)
        m = F(-1.35)
        ev |= EV_CLIMB
    else:
        if vz < 0:
            m = -m
        nz = F(nz + F(vz * K))

    P['airborne'] = 1
    probe = F(nz + m)
    if not four_corners_free(x, y, probe):
        if vz >= 0:
            P['airborne'] = 0
            P['in_water'] = 1 if z > 61.0 else 0
        vz = F(0.0)
    else:
        z = F(nz - offset)

    ex, ey, ez = x, y, z
    d = F(P['last_climb'] - now)
    if d > F(-0.25) and not crouch:
        ez = F(ez + F(F(d + F(0.25)) * F(4.0)))

    if vz == 0.0 and fall > F(0.24):
        vx = F(vx * 0.5)
        vy = F(vy * 0.5)
        if fall > F(0.58):
            ev |= EV_FALLHURT
        elif P['in_water']:
            ev |= EV_WATERLAND
        else:
            ev |= EV_LAND

    P['pos'] = [x, F(63.0 - z), y]
    P['eye'] = [ex, F(63.0 - ez), ey]
    P['vel'] = [vx, F(-vz), vy]

    if keys & 0x0F:
        limit = F(0.3846154) if sprint else F(0.5)
        gvx, gvz = P['vel'][0], P['vel'][2]
        if (F(now - P['last_footstep']) > limit and not crouch and not (keys & SNEAK) and not P['airborne']
                and F(F(gvx * gvx) + F(gvz * gvz)) > F(0.015625)):
            ev |= EV_WADE if P['in_water'] else EV_FOOTSTEP
            P['last_footstep'] = now
        if F(now - P['stride']) > limit:
            P['stride'] = now
            ev |= EV_STRIDE
    return ev


t0 = scenario['t0']
for i, step in enumerate(scenario['steps']):
    now = F(t0 + i / 60.0)
    control(step)
    ev = move(now)
    out = [bits(v) for v in P['pos'] + P['eye'] + P['vel']]
    print(' '.join(out), P['airborne'], P['in_water'], ev, 1 if P['keys'] & CROUCH else 0)
