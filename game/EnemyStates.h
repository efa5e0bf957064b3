// EnemyStates: the state branches of the enemy state machine, run by qorin_step_logic with the
// enemy as self (behaviour, chase, attack, hurt, dead).
#pragma once

#include "game/GameCode.h"

class QnObjectBase;

void EnemyState_Behaviour(QnObjectBase* self);
void EnemyState_Chase(QnObjectBase* self);
void EnemyState_Attack(QnObjectBase* self, const GValue& attackScript);
void EnemyState_Hurt(QnObjectBase* self);
void EnemyState_Dead(QnObjectBase* self);
