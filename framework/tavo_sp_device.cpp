#include "tavo_sp_device.h"

TavoSPDevice::TavoSPDevice() = default;
TavoSPDevice::~TavoSPDevice() = default;

void TavoSPDevice::Reset() {
    processing_ = false;
    outstanding_request_ = 0;
    if (transport_ != nullptr) transport_->EndExchange();
}

bool TavoSPDevice::Init(std::weak_ptr<TavoController> controller, unsigned int id,
                        const Json::Value& settings) {
    return TavoVDevice::Init(std::move(controller), id, settings);
}

int TavoSPDevice::RefreshStatus() {
    processing_ = true;
    if (transport_ != nullptr) transport_->RoundStarted();
    return 1;
}

bool TavoSPDevice::IsProcessing() { return processing_; }

// The stand-in keeps no timer of its own; time-outs belong to the transport.
bool TavoSPDevice::IsStalled() { return false; }

// Raw bytes have no place on a Modbus transport.
int TavoSPDevice::SendData(const unsigned char* /*data*/, unsigned int /*size*/) { return -1; }
int TavoSPDevice::SendParityData(const unsigned char* /*data*/, unsigned int /*size*/,
                                 EnumParity /*parity*/) {
    return -1;
}

bool TavoSPDevice::OpenPort() {
    if (transport_ == nullptr) return false;
    transport_->OpenPort();
    return true;
}

void TavoSPDevice::ClosePort() {}
