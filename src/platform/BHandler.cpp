/*
 * Stores a handler's name, with null as empty, and ignores messages.
 */
#include "platform/BHandler.h"

BHandler::BHandler(const char* name) : name_(name ? name : "") {}

BHandler::~BHandler() = default;

void BHandler::MessageReceived(BMessage* message) { (void)message; }
