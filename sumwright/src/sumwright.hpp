#pragma once
// The formula language: values, errors, tokenizer, operator tree and evaluation.
#include "sumwright/src/error.hpp"
#include "sumwright/src/token/token.hpp"
#include "sumwright/src/tree/operator.hpp"
#include "sumwright/src/value.hpp"
