#pragma once
// The formula language: values, errors, tokenizer, operator tree and evaluation.
#include "sumwright/src/error.hpp"
#include "sumwright/src/evaluate.hpp"
#include "sumwright/src/function/builtin.hpp"
#include "sumwright/src/token/token.hpp"
#include "sumwright/src/token/tokenizer.hpp"
#include "sumwright/src/tree/node.hpp"
#include "sumwright/src/tree/operator.hpp"
#include "sumwright/src/value.hpp"
