// SPI access for the layer: programmed, never enabled.
#include "hal_port.h"
#include "registers.h"

namespace hal::port {

void spi_configure(const SPI_HandleTypeDef* hspi) {
    SPI_TypeDef* const spi = hspi->Instance;
    const SPI_InitTypeDef& init = hspi->Init;
    stm32wb::clear_bits(spi->CR1, SPI_CR1_SPE);
    spi->CR1 = init.Mode | init.Direction | init.CLKPolarity | init.CLKPhase | init.NSS |
               init.BaudRatePrescaler | init.FirstBit | init.CRCCalculation;
    // Frames of 8 bits or fewer raise RXNE at a quarter FIFO, longer ones at half.
    const uint32_t quarter = init.DataSize <= (7u << SPI_CR2_DS_Pos) ? SPI_CR2_FRXTH : 0u;
    spi->CR2 = init.DataSize | init.TIMode | init.NSSPMode | quarter;
    if (init.CRCCalculation != SPI_CRCCALCULATION_DISABLE) {
        spi->CRCPR = init.CRCPolynomial;
    }
}

} // namespace hal::port
